#pragma once

// The client's one error type, and the outcome its asynchronous operations
// hand to their completion: the answer, or the error. Its text is the
// message shown to the user.

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <variant>

#include "pollwick/core/failure.hpp"
#include "pollwick/remote_wire/handshake.hpp"
#include "pollwick/remote_wire/profile_messages.hpp"

namespace pollwick {

struct RemoteLabClientError {
  // The cases, in this order.
  enum class Kind {
    fingerprintMismatch,  // text: expected fingerprint, other: the one received
    refused,              // refusal
    disconnected,         // text
    protocolError,        // text
    featureUnavailable,   // feature
    transferFailed,       // text
    invalidCode,
    serverKeyChanged,
    timeout,
    busy,
  };

  Kind kind = Kind::timeout;
  std::string text;
  std::string other;
  Refusal refusal;
  RemoteFeature feature = RemoteFeature::fileExchange;

  static RemoteLabClientError fingerprintMismatch(std::string expected, std::string got) {
    return {Kind::fingerprintMismatch, std::move(expected), std::move(got)};
  }
  static RemoteLabClientError refused(Refusal refusal) { return {Kind::refused, {}, {}, std::move(refusal)}; }
  static RemoteLabClientError disconnected(std::string reason) { return {Kind::disconnected, std::move(reason)}; }
  static RemoteLabClientError protocolError(std::string detail) { return {Kind::protocolError, std::move(detail)}; }
  static RemoteLabClientError featureUnavailable(RemoteFeature feature) {
    return {Kind::featureUnavailable, {}, {}, {}, feature};
  }
  static RemoteLabClientError transferFailed(std::string message) {
    return {Kind::transferFailed, std::move(message)};
  }
  static RemoteLabClientError invalidCode() { return {Kind::invalidCode}; }
  static RemoteLabClientError serverKeyChanged() { return {Kind::serverKeyChanged}; }
  static RemoteLabClientError timeout() { return {Kind::timeout}; }
  static RemoteLabClientError busy() { return {Kind::busy}; }

  // "The Mac's key doesn't match the QR code (expected <grouped>, got
  // <grouped>).", the refusal's reason, "Disconnected: <text>", "Protocol
  // error: <text>", the feature's update message, the transfer's text,
  // "A pairing code is 6 digits.", "The Mac's key changed since pairing.
  // Pair again.", "The Mac didn't answer in time.", "Another connection is
  // in progress.".
  std::string message() const;

  friend bool operator==(const RemoteLabClientError&, const RemoteLabClientError&) = default;
};

using RemoteLabClientFailure = Failure<RemoteLabClientError>;

// What an asynchronous operation of the client ends with: its answer or its
// error. Each completion is called exactly once, on the client's executor.
template <class T>
using ClientOutcome = std::variant<T, RemoteLabClientError>;
template <class T>
using ClientCompletion = std::function<void(ClientOutcome<T>)>;

}  // namespace pollwick
