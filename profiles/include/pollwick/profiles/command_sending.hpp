#pragma once

// What every command sender offers and returns: the sending interface, the
// result of one send, the error of a refused send, and the rate limiter that
// keeps commands to one device apart.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/failure.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/profiles/command_definition.hpp"
#include "pollwick/profiles/device_profile.hpp"
#include "pollwick/profiles/target_device_facts.hpp"

namespace pollwick {

// The outcome of one attempted send. A transfer that failed on the wire is a
// result too: its status and status code say what happened.
struct CommandResult {
  UUID id;
  UUID commandID;
  std::string commandName;  // the command's name when it was sent
  Date date;                // when it was attempted
  CompletionStatus status = CompletionStatus::success;
  std::optional<std::int64_t> statusCode;  // the platform's completion code
  std::string message;                     // a sentence on the outcome
  Bytes sentBytes;
  std::optional<Bytes> response;        // the bytes read in answer, when any were
  std::optional<bool> responseMatched;  // absent: nothing expected or nothing read
  std::optional<double> duration;       // seconds from sending to completion

  // Success, and the response (if judged) matched.
  bool passed() const { return status == CompletionStatus::success && responseMatched != false; }

  // The keys are the field names; the four optional ones are left out when
  // absent. Dates in the embedding document's form. Writing a duration that
  // is not finite makes json::write refuse the document.
  nlohmann::json toJSON(DateForm dates) const;
  static CommandResult fromJSON(const json::In& in, DateForm dates);

  friend bool operator==(const CommandResult&, const CommandResult&) = default;
};

// Why a send was refused.
struct CommandSendError {
  enum class Kind { blocked, notReady, cancelled };

  Kind kind = Kind::cancelled;
  std::vector<std::string> messages;  // blocked: the failed checks' messages, in check order
  std::string reason;                 // notReady: the sender's sentence

  static CommandSendError blocked(std::vector<std::string> messages) {
    return {Kind::blocked, std::move(messages), {}};
  }
  static CommandSendError notReady(std::string reason) { return {Kind::notReady, {}, std::move(reason)}; }
  static CommandSendError cancelled() { return {Kind::cancelled, {}, {}}; }

  // "Not sent: " and the messages joined with spaces / the reason /
  // "Cancelled."
  std::string message() const;
  std::string description() const { return message(); }

  friend bool operator==(const CommandSendError&, const CommandSendError&) = default;
};

using CommandSendFailure = Failure<CommandSendError>;

// A sender of profile commands. Every sender runs, in this order, the
// command gate, its readiness and the rate limiter before anything reaches
// the device; `admit` is the first two.
class CommandSending {
 public:
  // The time-outs a sender hands to the platform, in milliseconds. The USB
  // and HID layers read 0 as "wait forever", so 0 is refused, not passed on.
  static constexpr std::int64_t minimumTimeoutMs = 1;
  static constexpr std::int64_t maximumTimeoutMs = 60000;

  virtual ~CommandSending();

  // Sends `command` of `profile`. The future gives the result, or throws
  // CommandSendFailure: blocked when the gate refused the command (nothing
  // sent, the rate limiter untouched), notReady with the readiness sentence,
  // cancelled when `stop` was requested before the transfer began.
  virtual std::future<CommandResult> send(const CommandDefinition& command, const DeviceProfile& profile,
                                          std::stop_token stop) = 0;

  // Nothing when the command could be sent now; otherwise one sentence on
  // what is missing: a time-out outside 1 to 60000 ms first (the command's,
  // then that of the answer it waits for), then the sender's own reasons.
  // May be asked while a send is under way.
  std::optional<std::string> readiness(const CommandDefinition& command);

  // The gate, then readiness: throws CommandSendFailure blocked (the failed
  // checks' messages) or notReady; returns when the command may go.
  void admit(const CommandDefinition& command, const DeviceProfile& profile, const TargetDeviceFacts& facts);

  // The sentence for a time-out the platform can't take, or nothing: the
  // command's own, then, when the sender waits for the answer, the expected
  // response's. A profile may hold any time-out; it is checked here, before
  // a send.
  static std::optional<std::string> timeoutProblem(const CommandDefinition& command);

  // Whether the sender waits in the capture for the device's answer: the
  // command expects one and its transport doesn't bring it back itself (a
  // control IN request and a feature-report read do).
  static bool waitsForAnswer(const CommandDefinition& command);

 protected:
  // What this sender needs before it can carry the command's transport.
  virtual std::optional<std::string> senderReadiness(const CommandDefinition& command) = 0;
};

// The time of the last send under each key (a device's capture key), in
// seconds on the sender's monotonic clock. A plain value: its owner
// serialises access (see SharedRateLimiter).
struct RateLimiter {
  std::map<std::string, double, std::less<>> lastSent;  // entries are replaced, never removed

  // The seconds still to wait before a send under `key` may go: the last
  // send plus the interval, minus `now`, never below 0; 0 for a key never
  // used. A negative interval only shortens the wait.
  double remainingWait(std::string_view key, std::int64_t intervalMs, double now) const;
  // Stores `now` as the key's last send, inserting or replacing.
  void record(std::string_view key, double now);

  friend bool operator==(const RateLimiter&, const RateLimiter&) = default;
};

// The rate limiter of a sender that several callers use at once. It keeps
// the sends under one key one at a time and apart: a send is granted only
// while no other granted send under the key is still unrecorded, and then
// waits out the interval from the last recorded send. Working out the wait
// and reserving the send happen under one hold of the lock; the lock is
// never held while a caller waits or transfers. So two commands to one
// device from any callers go at least the interval apart, measured from the
// end of one transfer to the start of the next.
//
//   for (;;) {
//     SharedRateLimiter::Reservation r = limiter.reserve(key, intervalMs, now());
//     sleep(r.wait());                  // on the injected scheduler; give up when cancelled
//     if (!r.granted()) continue;       // another send is under way: ask again
//     transfer();
//     r.record(now());
//     break;
//   }
class SharedRateLimiter {
 private:
  struct State;

 public:
  // One caller's claim on the next send under a key. Move-only. A granted
  // reservation that is destroyed without `record` (the send was given up)
  // frees the key without counting as a send.
  class Reservation {
   public:
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&& other) noexcept;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    ~Reservation();

    // Granted: the send may go once `wait` seconds have passed. Not granted:
    // another send under the key is under way; ask again after `wait`.
    bool granted() const { return granted_; }
    double wait() const { return wait_; }

    // The transfer completed at `now`: stored as the key's last send (never
    // moving it back) and, for a granted reservation, the key is freed. Only
    // the first call counts.
    void record(double now);

   private:
    friend class SharedRateLimiter;
    Reservation(std::shared_ptr<State> state, std::string key, bool granted, double wait);
    void release();

    std::shared_ptr<State> state_;
    std::string key_;
    bool granted_ = false;
    double wait_ = 0;
    bool done_ = false;
  };

  // An empty limiter. Copies share one table.
  SharedRateLimiter();

  // The next send under `key` with the profile's interval, at `now` on the
  // sender's monotonic clock. Not granted while another granted send under
  // the key is unrecorded, unless the interval is 0 or less (such a profile
  // never waits); the wait is then the interval, after which to ask again.
  Reservation reserve(std::string_view key, std::int64_t intervalMs, double now);

  // The times of the last recorded sends.
  RateLimiter snapshot() const;

 private:
  std::shared_ptr<State> state_;
};

std::size_t hashValue(const CommandResult& r);
std::size_t hashValue(const CommandSendError& e);

}  // namespace pollwick

template <>
struct std::hash<pollwick::CommandResult> {
  std::size_t operator()(const pollwick::CommandResult& r) const { return pollwick::hashValue(r); }
};
template <>
struct std::hash<pollwick::CommandSendError> {
  std::size_t operator()(const pollwick::CommandSendError& e) const { return pollwick::hashValue(e); }
};
