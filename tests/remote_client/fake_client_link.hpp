#pragma once

// A connected client for the request and transfer tables: a manual executor,
// the server's Hello and session state set by the test, and every message,
// progress value and update recorded.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pollwick/core/executor.hpp"
#include "pollwick/remote_client/client_link.hpp"
#include "pollwick/remote_client/remote_lab_client_error.hpp"

namespace pollwick::client_testing {

// A server Hello of protocol `version`, with `minor` when given.
inline Hello serverHelloOf(std::int64_t version, std::optional<std::int64_t> minor) {
  Hello hello;
  hello.protocolVersion = version;
  hello.protocolMinor = minor;
  hello.name = "Lab Mac";
  hello.platform = "macOS";
  return hello;
}

class FakeClientLink final : public ClientLink {
 public:
  Executor& executor() override { return manual; }
  bool sessionActive() const override { return active; }
  const Hello* serverHello() const override { return hello ? &*hello : nullptr; }
  bool send(const ClientMessage& message) override {
    if (!active) return false;
    sent.push_back(message);
    return true;
  }
  std::size_t outstandingBytes() const override { return outstanding; }
  void publishTransferProgress(const TransferProgress& value) override { progress.push_back(value); }
  void publishTransferUpdate(const TransferStatus& status) override { updates.push_back(status); }

  // Every transfer request sent, in order.
  std::vector<TransferRequest> transferRequests() const {
    std::vector<TransferRequest> out;
    for (const ClientMessage& message : sent) {
      if (const auto* request = message.get<TransferRequest>()) out.push_back(*request);
    }
    return out;
  }
  // The actions of the transfer requests sent, in order.
  std::vector<TransferAction> actions() const {
    std::vector<TransferAction> out;
    for (const TransferRequest& request : transferRequests()) out.push_back(request.action);
    return out;
  }
  std::vector<TransferChunk> chunks() const {
    std::vector<TransferChunk> out;
    for (const ClientMessage& message : sent) {
      if (const auto* chunk = message.get<TransferChunk>()) out.push_back(*chunk);
    }
    return out;
  }
  void clearSent() { sent.clear(); }

  ManualExecutor manual;
  bool active = true;
  std::optional<Hello> hello = serverHelloOf(1, 1);
  std::vector<ClientMessage> sent;
  std::size_t outstanding = 0;
  std::vector<TransferProgress> progress;
  std::vector<TransferStatus> updates;
};

// Records what one completion received and how often it was called.
template <class T>
class Recorded {
 public:
  ClientCompletion<T> completion() {
    return [state = state_](ClientOutcome<T> outcome) {
      ++state->calls;
      state->outcome = std::move(outcome);
    };
  }
  int calls() const { return state_->calls; }
  bool finished() const { return state_->calls > 0; }
  bool succeeded() const { return state_->outcome && std::holds_alternative<T>(*state_->outcome); }
  // The answer; fails the test (and gives a default) without one.
  T value() const {
    if (!succeeded()) {
      ADD_FAILURE() << "no answer" << (finished() ? ": " + error().message() : std::string());
      return T{};
    }
    return std::get<T>(*state_->outcome);
  }
  // The error; fails the test without one.
  RemoteLabClientError error() const {
    if (!state_->outcome || succeeded()) {
      ADD_FAILURE() << "no error";
      return {};
    }
    return std::get<RemoteLabClientError>(*state_->outcome);
  }

 private:
  struct State {
    int calls = 0;
    std::optional<ClientOutcome<T>> outcome;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace pollwick::client_testing
