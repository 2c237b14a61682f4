#pragma once

// The direct-analysis workspace's other views: the activity list and its
// rows, the detailed log under the workspace, the LED observations, the
// command information and the detail column (descriptors, the selected
// step's transfer and its bytes). Each draws the session it is given, reads
// the Lab afresh when it draws and acts through the workspace model
// (direct_workspace.hpp); the rules are direct_views.hpp's.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QWidget>

#include "pollwick/app_direct/direct_views.hpp"
#include "pollwick/app_devices/descriptor_workspace.hpp"
#include "pollwick/core/uuid.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTreeWidget;
class QVBoxLayout;

namespace pollwick::direct_pane {
class DirectWorkspace;
}

namespace pollwick::ui {

class ElidedLabel;
class EmptyState;
class HexInspector;
class PlainLabel;
class SegmentedControl;
class SourceBadge;

// One activity entry on one line: the kind's symbol in a 16-point column,
// the time, the kind's title, the entry's title and a non-zero code; the
// detail, selectable, below.
class ActivityRow : public QWidget {
 public:
  ActivityRow(const ActivityEntry& entry, QWidget* parent = nullptr);
  const UUID& entryID() const { return id_; }
  // The texts shown, for tests: kind title, title, code (empty: none),
  // detail (empty: none).
  QStringList texts() const;
  PlainLabel* detail() const { return detail_; }

 private:
  UUID id_;
  PlainLabel* kind_;
  ElidedLabel* title_ = nullptr;
  PlainLabel* code_ = nullptr;
  PlainLabel* detail_ = nullptr;
};

// Rows of activity entries in a scrolling column, built again only when the
// entries change.
class ActivityRows : public QWidget {
 public:
  explicit ActivityRows(QWidget* parent = nullptr);
  void setEntries(std::vector<ActivityEntry> entries);
  const std::vector<UUID>& shownIDs() const { return ids_; }
  std::vector<ActivityRow*> rows() const;

 private:
  QScrollArea* scroll_;
  QWidget* content_;
  QVBoxLayout* column_;
  std::vector<UUID> ids_;
  std::vector<ActivityEntry> entries_;
};

// The activity tab: the live entries of the probed session or the last
// run's, with the connection log, oldest first.
class ActivityList : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(ActivityList)
 public:
  ActivityList(direct_pane::DirectWorkspace& workspace, QWidget* parent = nullptr);
  void setSession(const DirectAnalysisSession* session);
  ActivityRows* rows() const { return rows_; }
  EmptyState* emptyState() const { return empty_; }

 private:
  direct_pane::DirectWorkspace& workspace_;
  QStackedWidget* stack_;
  EmptyState* empty_;
  ActivityRows* rows_;
};

// The detailed log of the current session, newest first, with the counts
// and the "Warnings and Errors Only" switch.
class DirectLog : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(DirectLog)
 public:
  DirectLog(direct_pane::DirectWorkspace& workspace, QWidget* parent = nullptr);
  void setSession(const DirectAnalysisSession* session);
  QCheckBox* problemsOnly() const { return problems_; }
  QLabel* counts() const { return counts_; }
  ActivityRows* rows() const { return rows_; }

 private:
  void refresh();

  direct_pane::DirectWorkspace& workspace_;
  std::optional<DirectAnalysisSession> session_;
  QLabel* counts_;
  QCheckBox* problems_;
  ActivityRows* rows_;
};

// The LED tab: the state buttons, the cause and note, the caution, the
// insufficient-data notice and the observations with their trash buttons.
class LEDObservationView : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(LEDObservationView)
 public:
  LEDObservationView(direct_pane::DirectWorkspace& workspace, QWidget* parent = nullptr);
  void setSession(const DirectAnalysisSession* session);

  QPushButton* stateButton(LEDState state) const;
  QComboBox* causePicker() const { return cause_; }
  QLineEdit* noteField() const { return note_; }
  QWidget* notice() const { return notice_; }
  QLabel* emptyText() const { return empty_; }
  // The observation rows, in order; each holds its "trash" button.
  std::vector<QWidget*> observationRows() const;

 private:
  void showForm();

  direct_pane::DirectWorkspace& workspace_;
  std::vector<QPushButton*> buttons_;
  QComboBox* cause_;
  QLineEdit* note_;
  QWidget* notice_;
  QLabel* empty_;
  QWidget* list_;
  QVBoxLayout* listColumn_;
  std::vector<direct_pane::ObservationRow> shown_;
};

// The command information tab: where the knowledge comes from, the known
// commands' cards and the way to the profile library.
class CommandInformationView : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(CommandInformationView)
 public:
  CommandInformationView(direct_pane::DirectWorkspace& workspace, QWidget* parent = nullptr);
  void setSession(const DirectAnalysisSession* session);
  QPushButton* openProfiles() const { return open_; }
  // The three source rows' counts, the cards and the empty text.
  std::vector<QLabel*> sourceCounts() const { return counts_; }
  std::vector<QWidget*> cards() const { return cards_; }
  QLabel* emptyText() const { return empty_; }

 private:
  direct_pane::DirectWorkspace& workspace_;
  QVBoxLayout* sources_;
  QVBoxLayout* commands_;
  std::vector<QLabel*> counts_;
  std::vector<QWidget*> cards_;
  QLabel* empty_;
  QPushButton* open_;
  std::optional<direct_pane::CommandInformation> shown_;
};

// The detail column: the last run's descriptors, the selected step's
// request and result, or its bytes.
class DirectDetailPane : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(DirectDetailPane)
 public:
  DirectDetailPane(direct_pane::DirectWorkspace& workspace, QWidget* parent = nullptr);
  ~DirectDetailPane() override;
  void setSession(const DirectAnalysisSession* session);

  SegmentedControl* tabPicker() const { return tabs_; }
  QComboBox* blobPicker() const { return blobs_; }
  SourceBadge* sourceBadge() const { return badge_; }
  QTreeWidget* fields() const { return fields_; }
  EmptyState* descriptorsEmpty() const { return noDescriptors_; }
  EmptyState* transferEmpty() const { return noStep_; }
  QWidget* transfer() const { return transfer_; }
  EmptyState* hexEmpty() const { return noBytes_; }
  EmptyState* bytesNotKept() const { return notKept_; }
  HexInspector* hexInspector() const { return hex_; }
  // The stack of each view, for tests: which page is shown.
  QStackedWidget* descriptorStack() const { return descriptorStack_; }
  QStackedWidget* transferStack() const { return transferStack_; }
  QStackedWidget* hexStack() const { return hexStack_; }
  std::int64_t decodeCount() const { return cache_.decodeCount(); }

 private:
  void refresh();
  void showDescriptors(const DirectProbeRun* run);
  void showTransfer(const ProbeStep* step);
  void showHex(const ProbeStep* step);

  direct_pane::DirectWorkspace& workspace_;
  std::optional<DirectAnalysisSession> session_;
  int tab_ = 0;
  std::optional<std::string> blobID_;
  DescriptorDecodeCache cache_;
  const DescriptorAnalysis* shownAnalysis_ = nullptr;
  std::int64_t shownDecode_ = -1;
  std::optional<UUID> shownStep_;
  std::optional<direct_pane::TransferTexts> shownTransfer_;
  bool filling_ = false;

  SegmentedControl* tabs_;
  QStackedWidget* views_;
  QStackedWidget* descriptorStack_;
  EmptyState* noDescriptors_;
  QComboBox* blobs_;
  SourceBadge* badge_;
  QTreeWidget* fields_;
  QStackedWidget* transferStack_;
  EmptyState* noStep_;
  QScrollArea* transferScroll_;
  QWidget* transfer_ = nullptr;
  QStackedWidget* hexStack_;
  EmptyState* noBytes_;
  EmptyState* notKept_;
  HexInspector* hex_ = nullptr;
};

}  // namespace pollwick::ui
