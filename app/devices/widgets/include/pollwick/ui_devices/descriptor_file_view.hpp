#pragma once

// The Descriptor Analyzer pane: "Open File…", the "Interpret as" menu and
// the loaded buffer's note over either the empty state (the explanation, a
// hex editor, "Analyze Hex" and the last failure in red) or a descriptor
// workspace of the buffer held in `AppModel::fileBlob`, decoded as the menu
// says. Changing the menu decodes the same bytes again without reading the
// file. Files are read on the main thread, at most 1 MiB.

#include <filesystem>
#include <functional>

#include <QWidget>

#include "pollwick/usb_devices/usb_device.hpp"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace pollwick {
class AppModel;
}

namespace pollwick::ui {

class Dialogs;
class PlainLabel;

// Builds the workspace that shows a buffer (tests hand in their own).
using DescriptorWorkspaceFactory = std::function<QWidget*(AppModel& model, const DescriptorBlob& blob, QWidget* parent)>;

// The workspace used when none is handed in: the device pages' descriptor
// workspace (tree, field table, bytes, issues) over the buffer.
QWidget* makeDescriptorWorkspace(AppModel& model, const DescriptorBlob& blob, QWidget* parent);

class DescriptorFileView final : public QWidget {
 public:
  DescriptorFileView(AppModel& model, Dialogs& dialogs, DescriptorWorkspaceFactory factory = {},
                     QWidget* parent = nullptr);

  // The file picker's completion: reads the file and stores its buffer, or
  // says why it couldn't be read: beside "Analyze Hex" in the empty state,
  // in the toolbar while a buffer is shown.
  void openFile(const std::filesystem::path& path);
  // "Analyze Hex".
  void analyzePasted();
  // Asks for a file through the dialogs.
  void chooseFile();

  bool showsEmptyState() const;
  DescriptorBufferKind kind() const;
  QPushButton* openButton() const { return open_; }
  QComboBox* kindMenu() const { return kind_; }
  QLabel* noteLabel() const;
  QPlainTextEdit* editor() const { return editor_; }
  QPushButton* analyzeButton() const { return analyze_; }
  QLabel* errorLabel() const;
  // The same text where it is seen while a buffer is shown.
  QLabel* toolbarErrorLabel() const;
  // The shown workspace; none in the empty state.
  QWidget* workspace() const { return workspace_; }

 private:
  void refresh();
  void setError(const QString& text);

  AppModel& model_;
  Dialogs& dialogs_;
  DescriptorWorkspaceFactory factory_;
  QPushButton* open_;
  QComboBox* kind_;
  PlainLabel* note_;
  QStackedWidget* stack_;
  QWidget* empty_;
  QPlainTextEdit* editor_;
  QPushButton* analyze_;
  PlainLabel* error_;
  PlainLabel* barError_;
  QWidget* holder_;
  QWidget* workspace_ = nullptr;
};

}  // namespace pollwick::ui
