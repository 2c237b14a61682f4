#pragma once

// The profile editor's Commands tab with its two sheets, the command editor
// and the comparison. The tab edits the editor's draft through
// ProfileEditor::changeDraft and draws its table again after each change;
// the sheets work on copies and hand the edited command back on Done.

#include <functional>
#include <set>
#include <string_view>

#include <QDialog>
#include <QWidget>

#include "pollwick/app_profiles/command_library.hpp"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeView;
class QVBoxLayout;

namespace pollwick::ui {

namespace command_tabs {
class CommandTableModel;
}
class Dialogs;
class ProfileEditor;

// The command editor sheet: a private copy of one command; Done parses the
// text fields and calls `onSave` once, Cancel drops the copy.
class CommandEditorSheet final : public QDialog {
 public:
  CommandEditorSheet(CommandDefinition command, std::function<void(const CommandDefinition&)> onSave,
                     QWidget* parent = nullptr);

  const CommandDefinition& command() const { return command_; }
  const command_library::EditorFields& fields() const { return fields_; }
  void chooseStatus(VerificationStatus status);
  // Done: true when the command was handed over and the sheet closed.
  bool pressDone();

 private:
  void refreshStatus();
  void refreshTransport();
  void refreshRecords();

  CommandDefinition command_;
  const CommandDefinition opened_;
  command_library::EditorFields fields_;
  std::function<void(const CommandDefinition&)> onSave_;
  QComboBox* status_;
  QLabel* statusError_;
  QLabel* lastVerified_;
  QLabel* safetyWarning_;
  QWidget* records_;
  QVBoxLayout* recordsColumn_;
  std::vector<QWidget*> kindRows_[4];  // report ID, length, SETUP, OUT endpoint
  std::vector<QWidget*> expectationRows_;
};

// The comparison sheet: two commands' transports, payloads and statuses and
// the differing bytes.
class CommandCompareSheet final : public QDialog {
 public:
  CommandCompareSheet(const CommandDefinition& a, const CommandDefinition& b, QWidget* parent = nullptr);
};

class CommandLibraryTab final : public QWidget {
 public:
  CommandLibraryTab(ProfileEditor& editor, Dialogs* dialogs, QWidget* parent = nullptr);

  QTreeView* table() const { return table_; }
  // The selected ids.
  std::set<UUID> selection() const;
  void select(const std::set<UUID>& ids);

  void newCommand();
  void editSelected();
  void editCommand(const UUID& id);
  void duplicateSelected();
  void deleteSelected();
  void compare();
  void importCommands();
  void exportCommands();
  // The table drawn again from the draft, the selection kept by id.
  void refresh();
  // The Lab's name for the rows chosen here (Lab::shownRows): their IDs.
  static constexpr std::string_view shownRowsKey = "profiles.commands";

 private:
  void refreshButtons();
  // Keeps the chosen rows for the table built again.
  void keepSelection();
  void openEditor(const CommandDefinition& command);

  ProfileEditor& editor_;
  Dialogs* dialogs_;
  QTreeView* table_;
  command_tabs::CommandTableModel* rows_;
  QPushButton* edit_;
  QPushButton* duplicate_;
  QPushButton* delete_;
  QPushButton* compare_;
  QLabel* help_;
};

// The Features tab: a section per feature with its action slots, colour
// map, toggle interval and decoder. Adding or removing a feature, a colour or
// a level draws the tab again; typing does not.
class FeaturesTab final : public QWidget {
 public:
  FeaturesTab(ProfileEditor& editor, QWidget* parent = nullptr);
  void addFeature(ProfileFeature::Kind kind);

 private:
  void rebuild();
  QWidget* featureSection(const ProfileFeature& feature, QWidget* parent);

  ProfileEditor& editor_;
  QVBoxLayout* column_;
  QWidget* content_ = nullptr;
};

// The Decoders tab: a section per decoder with its match fields and one row
// per field; integers read and shown in the locale's format.
class DecodersTab final : public QWidget {
 public:
  DecodersTab(ProfileEditor& editor, QWidget* parent = nullptr);
  void addDecoder();

 private:
  void rebuild();
  QWidget* decoderSection(const ResponseDecoder& decoder, QWidget* parent);

  ProfileEditor& editor_;
  QVBoxLayout* column_;
  QWidget* content_ = nullptr;
};

}  // namespace pollwick::ui
