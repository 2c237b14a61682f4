#pragma once

// The candidate inspector column: the candidate selected in the table
// (`Lab.discoveryCandidate`), looked up in the current session's latest
// report on every refresh. Upper pane: header, evidence, evidence
// transfers, possible responses, verification with its buttons, and the
// note; lower pane: the payload bytes with the varying offsets marked. It
// presents the decision sheet (one status at a time: a new status replaces
// the sheet) and the register sheet.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSplitter>
#include <QWidget>

#include "pollwick/core/uuid.hpp"
#include "pollwick/discovery_sessions/session_records.hpp"
#include "pollwick/ui_discovery/candidate_sheets.hpp"

class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class QLabel;

namespace pollwick {
class AppModel;
class Lab;
}  // namespace pollwick

namespace pollwick::ui {

class DecisionSheet;
class EmptyState;
class HexView;
class RegisterCommandSheet;

// The note of one candidate: Return commits, Shift+Return breaks the line;
// it also commits when it is hidden or destroyed, as long as the Lab lives.
class CandidateNoteField final : public QPlainTextEdit {
 public:
  // `commit` saves the text for `fingerprint` of the session.
  CandidateNoteField(std::weak_ptr<Lab> lab, UUID sessionID, std::string fingerprint, const QString& text,
                     QWidget* parent = nullptr);
  ~CandidateNoteField() override;
  const std::string& fingerprint() const { return fingerprint_; }
  void commit();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  std::weak_ptr<Lab> lab_;
  UUID sessionID_;
  std::string fingerprint_;
};

class CandidateInspector final : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(CandidateInspector)
 public:
  explicit CandidateInspector(AppModel& model, QWidget* parent = nullptr);
  ~CandidateInspector() override;

  EmptyState* emptyState() const { return empty_; }
  QWidget* content() const { return split_; }
  CandidateNoteField* noteField() const { return note_; }
  HexView* hexView() const { return hex_; }
  QWidget* upperPane() const { return upper_; }

  // Opens the decision sheet for the status (a sheet of another status is
  // replaced); none closes it.
  void setDeciding(std::optional<CandidateStatus> status);
  DecisionSheet* decisionSheet() const { return decision_.data(); }
  void setRegistering(bool registering);
  RegisterCommandSheet* registerSheet() const { return register_.data(); }

 private:
  void refresh();
  void rebuildUpper();
  void refreshBytes();

  AppModel& model_;
  std::weak_ptr<Lab> lab_;
  QStackedWidget* stack_ = nullptr;
  EmptyState* empty_ = nullptr;
  QSplitter* split_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* upper_ = nullptr;
  QWidget* details_ = nullptr;
  QVBoxLayout* annotations_ = nullptr;
  CandidateNoteField* note_ = nullptr;
  QLabel* variesCaption_ = nullptr;
  QStackedWidget* bytes_ = nullptr;
  HexView* hex_ = nullptr;
  EmptyState* noBytes_ = nullptr;
  QPointer<DecisionSheet> decision_;
  QPointer<RegisterCommandSheet> register_;
};

}  // namespace pollwick::ui
