#include "pollwick/app_discovery/capture_editor.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "pollwick/app_lab/lab.hpp"

namespace pollwick::discovery_pane {

std::string_view originTitle(SessionCaptureProvenance provenance) {
  namespace t = capture_editor_texts;
  switch (provenance) {
    case SessionCaptureProvenance::recordedFromDevice: return t::recordedFromDevice;
    case SessionCaptureProvenance::synthetic: return t::synthetic;
    case SessionCaptureProvenance::unknown: break;
  }
  return t::unknownOrigin;
}

std::vector<std::string> deviceKeysInFile(const Lab& lab, const UUID& captureID) {
  for (const Lab::SavedCapture& saved : lab.sessions()) {
    if (!saved || saved->id != captureID) continue;
    std::set<std::string> keys;  // std::string orders as bytes
    for (const TransferPointer& e : saved->events) keys.insert(e->deviceKey.str());
    return {keys.begin(), keys.end()};
  }
  return {};
}

bool targetDeviceOn(const std::vector<std::string>& selected, const std::string& key) {
  return selected.empty() || std::find(selected.begin(), selected.end(), key) != selected.end();
}

std::vector<std::string> switchTargetDevice(const std::vector<std::string>& selected,
                                            const std::vector<std::string>& inFile, const std::string& key, bool on) {
  std::set<std::string> keys = selected.empty() ? std::set<std::string>(inFile.begin(), inFile.end())
                                                : std::set<std::string>(selected.begin(), selected.end());
  if (on) {
    keys.insert(key);
  } else {
    keys.erase(key);
  }
  if (keys.size() == inFile.size() || keys.empty()) return {};
  return {keys.begin(), keys.end()};
}

CaptureEditorForm::CaptureEditorForm(Lab& lab, const UUID& sessionID, SessionCapture working)
    : capture(std::move(working)), lab_(lab), sessionID_(sessionID), keysInFile_(deviceKeysInFile(lab, capture.id)) {}

void CaptureEditorForm::setTarget(const std::string& key, bool on) {
  capture.deviceKeys = switchTargetDevice(capture.deviceKeys, keysInFile_, key, on);
}

void CaptureEditorForm::setOffset(double seconds) {
  if (std::isfinite(seconds)) capture.eventTimeOffset = seconds;
}

void CaptureEditorForm::stepOffset(int steps) { setOffset(capture.eventTimeOffset + steps * timeStep); }

void CaptureEditorForm::save() {
  const SessionCapture working = capture;
  lab_.updateDiscoverySession(sessionID_, [&](DiscoverySession& session) {
    for (SessionCapture& c : session.captures) {
      if (c.id == working.id) {
        c = working;
        break;
      }
    }
  });
}

}  // namespace pollwick::discovery_pane
