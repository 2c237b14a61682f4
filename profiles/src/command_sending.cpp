#include "pollwick/profiles/command_sending.hpp"

#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/hasher.hpp"
#include "pollwick/profiles/command_gate.hpp"
#include "profile_json.hpp"

namespace pollwick {

// MARK: - Results

nlohmann::json CommandResult::toJSON(DateForm dates) const {
  nlohmann::json o = nlohmann::json::object();
  o["id"] = id.text();
  o["commandID"] = commandID.text();
  o["commandName"] = profile_json::text(commandName);
  o["date"] = json::writeDate(date, dates);
  o["status"] = json::toJSON(status);
  if (statusCode) o["statusCode"] = *statusCode;
  o["message"] = profile_json::text(message);
  o["sentBytes"] = profile_json::writeIntegers(sentBytes);
  if (response) o["response"] = profile_json::writeIntegers(*response);
  if (responseMatched) o["responseMatched"] = *responseMatched;
  if (duration) o["duration"] = *duration;
  return o;
}

CommandResult CommandResult::fromJSON(const json::In& in, DateForm dates) {
  profile_json::requireObject(in);
  CommandResult r;
  r.id = json::readUUID(in["id"]);
  r.commandID = json::readUUID(in["commandID"]);
  r.commandName = in["commandName"].string();
  r.date = json::readDate(in["date"], dates);
  r.status = json::readCompletionStatus(in["status"]);
  if (const auto v = in.optional("statusCode")) r.statusCode = v->int64();
  r.message = in["message"].string();
  r.sentBytes = profile_json::readBytes(in["sentBytes"]);
  if (const auto v = in.optional("response")) r.response = profile_json::readBytes(*v);
  if (const auto v = in.optional("responseMatched")) r.responseMatched = v->boolean();
  if (const auto v = in.optional("duration")) r.duration = v->number();
  return r;
}

// MARK: - Refusals

std::string CommandSendError::message() const {
  switch (kind) {
    case Kind::blocked: return fmt::format("Not sent: {}", fmt::join(messages, " "));
    case Kind::notReady: return reason;
    case Kind::cancelled: return "Cancelled.";
  }
  return {};
}

// MARK: - The sending interface

CommandSending::~CommandSending() = default;

namespace {

std::optional<std::string> timeoutOutOfRange(std::string_view whose, std::int64_t timeoutMs) {
  if (timeoutMs >= CommandSending::minimumTimeoutMs && timeoutMs <= CommandSending::maximumTimeoutMs) {
    return std::nullopt;
  }
  return fmt::format("The {} timeout ({} ms) must be between {} and {} ms.", whose, timeoutMs,
                     CommandSending::minimumTimeoutMs, CommandSending::maximumTimeoutMs);
}

}  // namespace

std::optional<std::string> CommandSending::timeoutProblem(const CommandDefinition& command) {
  if (auto problem = timeoutOutOfRange("command's", command.timeoutMs)) return problem;
  if (waitsForAnswer(command)) return timeoutOutOfRange("expected response's", command.expectedResponse->timeoutMs);
  return std::nullopt;
}

bool CommandSending::waitsForAnswer(const CommandDefinition& command) {
  return command.expectedResponse.has_value() &&
         command.transport.direction() != TransferDirection::deviceToHost;
}

std::optional<std::string> CommandSending::readiness(const CommandDefinition& command) {
  if (auto problem = timeoutProblem(command)) return problem;
  return senderReadiness(command);
}

void CommandSending::admit(const CommandDefinition& command, const DeviceProfile& profile,
                           const TargetDeviceFacts& facts) {
  const CommandGate::Decision decision = CommandGate::evaluate(command, profile, facts);
  if (!decision.allowed()) fail(CommandSendError::blocked(decision.failureMessages()));
  if (auto reason = readiness(command)) fail(CommandSendError::notReady(std::move(*reason)));
}

// MARK: - Rate limiting

double RateLimiter::remainingWait(std::string_view key, std::int64_t intervalMs, double now) const {
  const auto it = lastSent.find(key);
  if (it == lastSent.end()) return 0;
  const double wait = it->second + static_cast<double>(intervalMs) / 1000.0 - now;
  return wait > 0 ? wait : 0;  // also 0 for a time that is not a number
}

void RateLimiter::record(std::string_view key, double now) { lastSent.insert_or_assign(std::string(key), now); }

struct SharedRateLimiter::State {
  std::mutex mutex;
  RateLimiter limiter;
  // Per key, the granted sends not yet recorded or given up.
  std::map<std::string, std::int64_t, std::less<>> underWay;
};

SharedRateLimiter::SharedRateLimiter() : state_(std::make_shared<State>()) {}

SharedRateLimiter::Reservation SharedRateLimiter::reserve(std::string_view key, std::int64_t intervalMs, double now) {
  const std::lock_guard lock(state_->mutex);
  const auto it = state_->underWay.find(key);
  const bool busy = it != state_->underWay.end() && it->second > 0;
  if (busy && intervalMs > 0) {
    return Reservation(state_, std::string(key), false, static_cast<double>(intervalMs) / 1000.0);
  }
  const double wait = state_->limiter.remainingWait(key, intervalMs, now);
  if (it != state_->underWay.end()) {
    ++it->second;
  } else {
    state_->underWay.emplace(std::string(key), 1);
  }
  return Reservation(state_, std::string(key), true, wait);
}

RateLimiter SharedRateLimiter::snapshot() const {
  const std::lock_guard lock(state_->mutex);
  return state_->limiter;
}

SharedRateLimiter::Reservation::Reservation(std::shared_ptr<State> state, std::string key, bool granted, double wait)
    : state_(std::move(state)), key_(std::move(key)), granted_(granted), wait_(wait) {}

SharedRateLimiter::Reservation::Reservation(Reservation&& other) noexcept
    : state_(std::move(other.state_)),
      key_(std::move(other.key_)),
      granted_(other.granted_),
      wait_(other.wait_),
      done_(std::exchange(other.done_, true)) {}

SharedRateLimiter::Reservation& SharedRateLimiter::Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    key_ = std::move(other.key_);
    granted_ = other.granted_;
    wait_ = other.wait_;
    done_ = std::exchange(other.done_, true);
  }
  return *this;
}

SharedRateLimiter::Reservation::~Reservation() { release(); }

void SharedRateLimiter::Reservation::record(double now) {
  if (done_ || !state_) return;
  {
    const std::lock_guard lock(state_->mutex);
    const auto it = state_->limiter.lastSent.find(key_);
    if (it == state_->limiter.lastSent.end() || !(it->second > now)) state_->limiter.record(key_, now);
  }
  release();
}

void SharedRateLimiter::Reservation::release() {
  if (done_ || !state_) return;
  done_ = true;
  if (!granted_) return;
  const std::lock_guard lock(state_->mutex);
  const auto it = state_->underWay.find(key_);
  if (it != state_->underWay.end() && it->second > 0) --it->second;
}

// MARK: - Hashing

std::size_t hashValue(const CommandResult& r) {
  Hasher h;
  h.add(hashValue(r.id));
  h.add(hashValue(r.commandID));
  h.addText(r.commandName);
  h.addDouble(r.date.sinceReferenceDate);
  h.add(static_cast<std::uint64_t>(r.status));
  h.add(r.statusCode ? 1 : 0);
  if (r.statusCode) h.addSigned(*r.statusCode);
  h.addText(r.message);
  h.add(r.sentBytes.size());
  for (std::uint8_t b : r.sentBytes) h.add(b);
  h.add(r.response ? 1 : 0);
  if (r.response) {
    h.add(r.response->size());
    for (std::uint8_t b : *r.response) h.add(b);
  }
  h.add(r.responseMatched ? (*r.responseMatched ? 2 : 1) : 0);
  h.add(r.duration ? 1 : 0);
  if (r.duration) h.addDouble(*r.duration);
  return h.value();
}

std::size_t hashValue(const CommandSendError& e) {
  Hasher h;
  h.add(static_cast<std::uint64_t>(e.kind));
  h.add(e.messages.size());
  for (const std::string& m : e.messages) h.addText(m);
  h.addText(e.reason);
  return h.value();
}

}  // namespace pollwick
