#pragma once

// Working tools shared by the stages of the signal analysis.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pollwick/analysis/analysis_records.hpp"
#include "pollwick/analysis/signal_analyzer.hpp"
#include "pollwick/capture/transfer_event.hpp"

namespace pollwick::analysis_detail {

// Thrown inside the stages when a stoppable analysis is asked to stop;
// caught by the driver, never seen outside the library.
struct AnalysisStopped {};

// Asks the stop token every 4096 polls (and on `check`).
class StopCheck {
 public:
  explicit StopCheck(std::stop_token token = {}) : token_(std::move(token)) {}
  void poll() {
    if ((++count_ & 4095u) == 0) check();
  }
  void check() const {
    if (token_.stop_requested()) throw AnalysisStopped{};
  }

 private:
  std::stop_token token_;
  std::uint32_t count_ = 0;
};

// The signature of a transfer read in place, without copies.
struct SignatureView {
  std::string_view deviceKey;
  std::uint16_t endpoint = 0;
  TransferDirection direction = TransferDirection::hostToDevice;
  std::optional<TransferType> transferType;
  bool hasSetup = false;
  std::array<std::uint8_t, 6> setup{};
  std::optional<std::uint8_t> reportID;
  std::int64_t length = 0;

  static SignatureView of(const TransferEvent& event);
  MessageSignature signature() const;
};

std::size_t hashSignature(const SignatureView& v);
bool sameSignature(const SignatureView& v, const MessageSignature& s);

// The distinct signatures met so far, numbered in the order first met, with
// their texts worked out once each.
class SignatureTable {
 public:
  std::uint32_t intern(const TransferEvent& event);
  std::size_t size() const { return signatures_.size(); }
  const MessageSignature& signature(std::uint32_t id) const { return signatures_[id]; }
  const std::string& text(std::uint32_t id);
  // Equal texts share one number, in the order first asked for.
  std::uint32_t textNumber(std::uint32_t id);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(const MessageSignature& s) const;
    std::size_t operator()(const SignatureView& v) const { return hashSignature(v); }
  };
  struct Equal {
    using is_transparent = void;
    bool operator()(const MessageSignature& a, const MessageSignature& b) const { return a == b; }
    bool operator()(const SignatureView& v, const MessageSignature& s) const { return sameSignature(v, s); }
    bool operator()(const MessageSignature& s, const SignatureView& v) const { return sameSignature(v, s); }
  };

  std::vector<MessageSignature> signatures_;
  std::vector<std::optional<std::string>> texts_;
  std::vector<std::optional<std::uint32_t>> textNumbers_;
  std::unordered_map<std::string, std::uint32_t> textIndex_;
  std::unordered_map<MessageSignature, std::uint32_t, Hash, Equal> index_;
};

// The transfers of both captures in one list (baseline first, null pointers
// left out) with the signature number and the tag of each.
struct Combined {
  std::vector<const TransferEvent*> events;
  std::vector<std::uint32_t> signatureIDs;
  std::vector<bool> actionFlags;
  SignatureTable table;

  Combined(std::span<const TransferPointer> baseline, std::span<const TransferPointer> action, StopCheck& stop);
  explicit Combined(std::span<const SignalAnalyzer::TaggedTransfer> tagged, StopCheck& stop);

  bool isAction(std::size_t i) const { return actionFlags[i]; }

 private:
  void add(const TransferEvent& event, bool action);
};

// Seconds in a strict total order (NaN after everything), so sorts stay
// well-defined whatever the records hold.
inline bool timeBefore(double a, double b) {
  if (a < b) return true;
  return a == a && b != b;  // a is a number, b is NaN
}

std::vector<PayloadCluster> clusterPayloads(Combined& combined, std::int64_t maxByteDifference, StopCheck& stop);
std::vector<CorrelationResult> correlate(std::span<const PayloadCluster> clusters,
                                         std::span<const CaptureMarker> markers,
                                         std::span<const std::string> labels, double windowBefore,
                                         double windowAfter, double baselineDuration, double actionDuration,
                                         StopCheck& stop);
std::vector<EndpointComparison> compareEndpoints(std::span<const TransferEvent* const> baseline,
                                                 std::span<const TransferEvent* const> action,
                                                 double baselineDuration, double actionDuration, StopCheck& stop);
std::vector<RequestResponsePair> requestResponsePairs(Combined& combined, double pairingWindow, StopCheck& stop);
std::vector<RepeatedPattern> repeatedPatterns(Combined& combined, StopCheck& stop);

// The element at ⌊count ÷ 2⌋ of the values sorted ascending (the upper middle
// for an even count); nothing for no values. Reorders the values.
std::optional<double> upperMedian(std::span<double> values);

}  // namespace pollwick::analysis_detail
