#pragma once

// A discovery session the real engine analysed, for the candidate panes'
// tests: no device (so every profile matches it), a baseline capture of IN
// traffic and two experiment captures where 02 AA 01 goes out 0.1 s after
// each of five "LED on" observations and 02 AA 02 after each of five
// "Beep" ones. Inline only: the test binaries are built in unity batches.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../app_lab/lab_world.hpp"

namespace pollwick::testing {

// Makes, selects and analyses the session; `settle` lets the analysis end.
inline UUID analysedCandidateSession(Lab& lab, const std::function<void()>& settle) {
  constexpr auto IN = TransferDirection::deviceToHost;
  constexpr auto OUT = TransferDirection::hostToDevice;
  std::optional<DiscoverySession> made;
  lab.createDiscoverySession("Lamp", std::nullopt, "", [&](const DiscoverySession& s) { made = s; });
  std::vector<std::shared_ptr<const CaptureDocument>> captures;
  for (int i = 0; i < 3; ++i) {
    std::vector<TransferPointer> events;
    std::uint64_t id = 1;
    for (int k = 0; k < 5; ++k) {
      if (i > 0) {
        events.push_back(labTransfer(id++, k * 2 + 0.2, "A", 0x02, OUT, {0xAA, 0x01}));
        events.push_back(labTransfer(id++, k * 2 + 1.2, "A", 0x02, OUT, {0xAA, 0x02}));
      }
      events.push_back(labTransfer(id++, k * 2 + 0.6, "A", 0x81, IN, {0x01}));
    }
    captures.push_back(labCapture("Capture " + std::to_string(i), events));
    lab.storeCapture(captures.back(), false);
    lab.addCaptureToDiscoverySession(captures.back()->id, made->id,
                                     i == 0 ? SessionCaptureRole::baseline : SessionCaptureRole::experiment);
  }
  DiscoverySession session = *lab.currentDiscoverySession();
  for (int i = 1; i < 3; ++i) {
    for (int k = 0; k < 5; ++k) {
      session.events.push_back(ObservationEvent::make(UUID::random(), captures[i]->id, ObservationKind::ledOnObserved,
                                                      "LED on", k * 2 + 0.1, 0, "", Date::fromUnixSeconds(0),
                                                      std::nullopt));
      session.events.push_back(ObservationEvent::make(UUID::random(), captures[i]->id, ObservationKind::other, "Beep",
                                                      k * 2 + 1.1, 0, "", Date::fromUnixSeconds(0), std::nullopt));
    }
  }
  lab.saveDiscoverySession(session);
  lab.runDiscoveryAnalysis(session.id);
  settle();
  return session.id;
}

// The analysed host-to-device candidates that carry their payload.
inline std::vector<CommandCandidate> outCandidates(const Lab& lab, const UUID& sessionID) {
  std::vector<CommandCandidate> out;
  for (const CommandCandidate& c : lab.discoveryReports().at(sessionID).candidates) {
    if (c.key.direction == TransferDirection::hostToDevice && c.payload) out.push_back(c);
  }
  return out;
}

}  // namespace pollwick::testing
