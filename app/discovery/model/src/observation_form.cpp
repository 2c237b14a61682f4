#include "pollwick/app_discovery/observation_form.hpp"

#include <algorithm>
#include <cmath>

#include "pollwick/app_discovery/capture_editor.hpp"
#include "pollwick/app_discovery/session_settings.hpp"
#include "pollwick/app_lab/lab.hpp"

namespace pollwick::discovery_pane {

std::string_view symbolName(ObservationKind kind) {
  switch (kind) {
    case ObservationKind::usbConnected: return "cable.connector";
    case ObservationKind::initializationStarted: return "power";
    case ObservationKind::idle: return "moon.zzz";
    case ObservationKind::ledOnObserved: return "lightbulb.max";
    case ObservationKind::ledOffObserved: return "lightbulb.slash";
    case ObservationKind::ledBlinkObserved: return "light.beacon.max";
    case ObservationKind::readOperation: return "hand.point.up.left";
    case ObservationKind::error: return "exclamationmark.triangle";
    case ObservationKind::other: return "flag";
    case ObservationKind::noChangeObserved: return "equal.circle";
    case ObservationKind::undetermined: break;
  }
  return "questionmark.circle";
}

std::string capturePickerTitle(const SessionCapture& capture) {
  return capture.label + " — " + capture.sourceFileName;
}

ObservationForm::ObservationForm(Lab& lab, DiscoverySession session, const ObservationDraft& draft,
                                 std::optional<ObservationEvent> editing)
    : lab_(lab), session_(std::move(session)), editing_(std::move(editing)) {
  if (editing_) {
    captureID = editing_->captureID;
    kind_ = editing_->kind;
    label = editing_->label;
    time_ = editing_->timestamp;
    correction_ = editing_->correction;
    note = editing_->note;
    return;
  }
  captureID = draft.captureID;
  if (!captureID && !session_.captures.empty()) captureID = session_.captures.front().id;
  setTime(draft.time);
  label = std::string(title(kind_));
}

std::string_view ObservationForm::header() const {
  return adding() ? observation_texts::addHeader : observation_texts::editHeader;
}

std::string_view ObservationForm::commitTitle() const {
  return adding() ? observation_texts::add : observation_texts::save;
}

void ObservationForm::setKind(ObservationKind kind) {
  const bool changed = kind != kind_;
  kind_ = kind;
  if (!changed) return;
  if (adding() || label.empty()) label = std::string(title(kind));
}

void ObservationForm::setTime(double seconds) {
  if (std::isfinite(seconds)) time_ = seconds;
}

void ObservationForm::setCorrection(double seconds) {
  if (std::isfinite(seconds)) correction_ = seconds;
}

void ObservationForm::stepCorrection(int steps) { setCorrection(correction_ + steps * timeStep); }

bool ObservationForm::showsBaselineWarning() const {
  if (!captureID) return false;
  const std::optional<SessionCapture> capture = session_.capture(*captureID);
  return capture && capture->role == SessionCaptureRole::baseline;
}

bool ObservationForm::canCommit() const { return captureID.has_value() && !trimmedName(label).empty(); }

void ObservationForm::commit() {
  if (!canCommit()) return;
  ObservationEvent event;
  event.id = editing_ ? editing_->id : UUID::random();
  event.captureID = *captureID;
  event.kind = kind_;
  event.label = trimmedName(label);
  event.timestamp = time_;
  event.correction = correction_;
  event.note = note;
  event.createdAt = editing_ ? editing_->createdAt : Date::now();
  // The sheet does not show the cause; an edit keeps the one it had.
  event.cause = editing_ ? editing_->cause : std::nullopt;
  lab_.updateDiscoverySession(session_.id, [&](DiscoverySession& stored) {
    const auto it = std::find_if(stored.events.begin(), stored.events.end(),
                                 [&](const ObservationEvent& e) { return e.id == event.id; });
    if (it != stored.events.end()) {
      *it = event;
    } else {
      stored.events.push_back(event);
    }
  });
}

}  // namespace pollwick::discovery_pane
