#pragma once

// Alerts and file panels go through this interface, which tests fake. Every
// answer arrives through a callback (none of them runs a nested event loop);
// a fake may answer before the call returns. A file panel starts in the
// folder FileFolders gives for its kind of file, and a choice made in it
// is kept as that kind's folder.

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <QString>

#include "pollwick/ui_kit/file_folders.hpp"

class QWidget;

namespace pollwick::ui {

// File types ("pcapng capture (*.pcapng)" and the like) joined into one
// panel filter, offered in their order.
QString fileTypeFilter(std::span<const std::string_view> types);

struct SaveRequest {
  QString suggestedName;  // preset in the name field, unchanged (it holds no "/")
  QString filter;         // the one file type offered: "JSON document (*.json)"
  QString suffix;         // added to a name typed without one ("json"); may be empty
  FileKind kind = FileKind::other;  // where the panel starts (FileFolders)

  bool operator==(const SaveRequest&) const = default;
};

// A panel that chooses one existing folder.
// What a panel choosing several existing files shows.
struct OpenFilesRequest {
  QString title;   // the panel's title
  QString filter;  // the file types offered; empty: any file
  QString prompt;  // the choosing button's text; empty: the panel's own
  FileKind kind = FileKind::other;

  bool operator==(const OpenFilesRequest&) const = default;
};

struct FolderRequest {
  QString message;  // what to choose; the panel's title when it has none of its own
  QString prompt;   // the choosing button's text
  FileKind kind = FileKind::other;
  // The folder chosen is a package (a project): the folder it lies in is the
  // one kept for the kind, not the package.
  bool package = false;
  QString title;  // the panel's title ("Open Project"); empty: the message

  bool operator==(const FolderRequest&) const = default;
};

// A question with a confirming and a cancelling button.
struct Question {
  QString text;
  QString detail;
  QString confirm;  // e.g. "Discard Changes"
  QString cancel;   // e.g. "Cancel"; the default button and Escape
  bool destructive = false;

  bool operator==(const Question&) const = default;
};

// A question before unsaved changes would go: save them first, let them
// go, or stay. The buttons stand in this order on every desktop; the saving
// one is the default button, the cancelling one answers Escape and closing.
// It opens centred over its parent's window.
struct SaveChangesQuestion {
  QString text;
  QString detail;
  QString save;     // e.g. "Save"
  QString discard;  // e.g. "Discard Changes"
  QString cancel;   // e.g. "Cancel"

  bool operator==(const SaveChangesQuestion&) const = default;
};
enum class SaveChangesAnswer { save, discard, cancel };

class Dialogs {
 public:
  using PathAnswer = std::function<void(std::optional<std::filesystem::path>)>;
  using Answer = std::function<void(bool)>;
  using SaveChangesAnswerHandler = std::function<void(SaveChangesAnswer)>;
  using PathsAnswer = std::function<void(std::vector<std::filesystem::path>)>;
  virtual ~Dialogs();

  // Asks where to save; `answer` hears the chosen file, or nothing on cancel.
  // The panel lets the user create folders.
  virtual void chooseSave(QWidget* parent, const SaveRequest& request, PathAnswer answer) = 0;
  // Asks for one existing file of the types in `filter`.
  virtual void chooseOpen(QWidget* parent, FileKind kind, const QString& filter, PathAnswer answer) = 0;
  // Asks for one or more existing files; `answer` hears them in the panel's
  // order, or none on cancel. Without an override it is chooseOpen's one file.
  virtual void chooseOpenFiles(QWidget* parent, const OpenFilesRequest& request, PathsAnswer answer);
  // A warning alert whose texts are shown as plain text.
  virtual void alert(QWidget* parent, const QString& text, const QString& detail = {}) = 0;
  // Asks for one existing folder.
  virtual void chooseFolder(QWidget* parent, const FolderRequest& request, PathAnswer answer) = 0;
  // Asks the question (texts shown as plain text); `answer` hears true for
  // the confirming button, false for cancelling or closing it.
  virtual void ask(QWidget* parent, const Question& question, Answer answer) = 0;
  // Asks the question (plain text); `answer` hears the button chosen, cancel
  // for closing it.
  virtual void askToSaveChanges(QWidget* parent, const SaveChangesQuestion& question,
                                SaveChangesAnswerHandler answer) = 0;
  // A plain-text message with a line to copy (a rule, a command) and a Copy
  // button that puts the line on the clipboard.
  virtual void showCopyableText(QWidget* parent, const QString& title, const QString& message,
                                const QString& text) = 0;
};

// The real panels: QFileDialog, QMessageBox and a small text dialog,
// application-modal, opened with open().
class QtDialogs final : public Dialogs {
 public:
  void chooseSave(QWidget* parent, const SaveRequest& request, PathAnswer answer) override;
  void chooseOpen(QWidget* parent, FileKind kind, const QString& filter, PathAnswer answer) override;
  void chooseOpenFiles(QWidget* parent, const OpenFilesRequest& request, PathsAnswer answer) override;
  void alert(QWidget* parent, const QString& text, const QString& detail = {}) override;
  void chooseFolder(QWidget* parent, const FolderRequest& request, PathAnswer answer) override;
  void ask(QWidget* parent, const Question& question, Answer answer) override;
  void askToSaveChanges(QWidget* parent, const SaveChangesQuestion& question, SaveChangesAnswerHandler answer) override;
  void showCopyableText(QWidget* parent, const QString& title, const QString& message, const QString& text) override;
};

}  // namespace pollwick::ui
