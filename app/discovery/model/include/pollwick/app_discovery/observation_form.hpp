#pragma once

// The observation sheet without its widgets: the kinds with their titles and
// symbols, the prefill of a new or edited event, the name following the
// kind, the baseline warning, and the commit onto the Lab's current copy of
// the session.

#include <optional>
#include <string>
#include <string_view>

#include "pollwick/app_discovery/discovery_workspace.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/discovery_sessions/discovery_session.hpp"

namespace pollwick {
class Lab;
}

namespace pollwick::discovery_pane {

namespace observation_texts {
inline constexpr int width = 460;
inline constexpr int timeFieldWidth = 110;
inline constexpr int correctionFieldWidth = 70;
inline constexpr int timeDecimals = 6;
inline constexpr int correctionDecimals = 3;
inline constexpr std::string_view addHeader = "Add Event";
inline constexpr std::string_view editHeader = "Edit Event";
inline constexpr std::string_view capture = "Capture";
inline constexpr std::string_view baselineWarning = "Observations in baseline captures are ignored by the analysis.";
inline constexpr std::string_view warningSymbol = "exclamationmark.triangle";
inline constexpr std::string_view event = "Event";
inline constexpr std::string_view name = "Name";
inline constexpr std::string_view nameCaption = "Events with the same name are analyzed together.";
inline constexpr std::string_view time = "Time in Capture";
inline constexpr std::string_view correction = "Correction";
inline constexpr std::string_view correctionCaption =
    "Shift when you marked late or early. The capture's own offset is added too.";
inline constexpr std::string_view note = "Note";
inline constexpr std::string_view seconds = "s";
inline constexpr std::string_view cancel = "Cancel";
inline constexpr std::string_view add = "Add";
inline constexpr std::string_view save = "Save";
}  // namespace observation_texts

// The symbol of each kind, as the sheet's picker and the event rows show it.
std::string_view symbolName(ObservationKind kind);

// "<label> — <source file name>".
std::string capturePickerTitle(const SessionCapture& capture);

class ObservationForm {
 public:
  // Prefilled from the draft (adding: its capture, else the session's first
  // capture; its time; the kind's title as name) or from the edited event.
  ObservationForm(Lab& lab, DiscoverySession session, const ObservationDraft& draft,
                  std::optional<ObservationEvent> editing = std::nullopt);

  const DiscoverySession& session() const { return session_; }
  bool adding() const { return !editing_.has_value(); }
  std::string_view header() const;
  std::string_view commitTitle() const;

  std::optional<UUID> captureID;
  std::string label;
  std::string note;
  ObservationKind kind() const { return kind_; }
  double time() const { return time_; }
  double correction() const { return correction_; }

  // Adding: the name becomes the kind's title; editing: only an empty name.
  void setKind(ObservationKind kind);
  // Values that are not finite keep the previous one.
  void setTime(double seconds);
  void setCorrection(double seconds);
  void stepCorrection(int steps);

  // The chosen capture is a baseline capture of the session.
  bool showsBaselineWarning() const;
  // A capture is chosen and the name, trimmed of spaces and tabs, is not
  // empty.
  bool canCommit() const;
  // Replaces the event with its id in the Lab's current copy of the session
  // (appends a new one); keeps the edited event's id, place, creation date
  // and cause. Nothing without a committable form or once the session has
  // gone.
  void commit();

 private:
  Lab& lab_;
  DiscoverySession session_;
  std::optional<ObservationEvent> editing_;
  ObservationKind kind_ = ObservationKind::ledOnObserved;
  double time_ = 0;
  double correction_ = 0;
};

}  // namespace pollwick::discovery_pane
