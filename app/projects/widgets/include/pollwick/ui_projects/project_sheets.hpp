#pragma once

// The Projects workspace's sheets: one that asks for a name (and tags,
// where the caller wants them), and the one that creates a project. Both
// are window-modal dialogs; the confirming button is the default (Return)
// and disabled, Return with it, while the name is blank; Escape cancels.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace pollwick {
class AppModel;
}

namespace pollwick::ui {

class Dialogs;
class ElidedLabel;

class ProjectNameSheet : public QDialog {
 public:
  using Done = std::function<void(std::string name, std::vector<std::string> tags)>;
  // `initialTags` present: a tags field filled with them; `footnote`:
  // a note under the form, shown as given.
  ProjectNameSheet(const QString& title, const QString& action, const std::string& initialTitle,
                   std::optional<std::vector<std::string>> initialTags, std::optional<std::string> footnote,
                   Done done, QWidget* parent = nullptr);

  QLineEdit* nameField() const { return name_; }
  QLineEdit* tagsField() const { return tags_; }  // null without tags
  QPushButton* actionButton() const { return action_; }

 private:
  QLineEdit* name_;
  QLineEdit* tags_ = nullptr;
  QPushButton* action_;
};

class NewProjectSheet : public QDialog {
 public:
  NewProjectSheet(AppModel& model, Dialogs& dialogs, QWidget* parent = nullptr);

  QLineEdit* nameField() const { return name_; }
  QLineEdit* tagsField() const { return tags_; }
  QPushButton* createButton() const { return create_; }
  const std::optional<std::filesystem::path>& folder() const { return folder_; }
  QString locationText() const;

 private:
  void showLocation();

  AppModel& model_;
  Dialogs& dialogs_;
  QLineEdit* name_;
  QLineEdit* tags_;
  ElidedLabel* location_;
  QPushButton* useLibrary_;
  QPushButton* create_;
  std::optional<std::filesystem::path> folder_;
};

}  // namespace pollwick::ui
