#pragma once

// The screenshot list: each widget library's file adds its screens.

#include <functional>
#include <string>
#include <vector>

#include <QFrame>
#include <QSize>
#include <QVBoxLayout>
#include <QWidget>

#include "pollwick/ui_kit/dialogs.hpp"

namespace pollwick {
class AppModel;
struct WorkspaceSelection;
namespace ui {
class PaneRegistry;
}
}  // namespace pollwick

namespace pollwick::screens {

// The system's own panels, for every screen whose widget offers them.
inline ui::Dialogs& systemDialogs() {
  static ui::QtDialogs panels;
  return panels;
}

// Draws `sheet` (a window-modal dialog of `pane`) inside the pane near its
// top, where the grab of the pane sees it.
inline void showSheetInside(QWidget* pane, QWidget* sheet) {
  auto* frame = new QFrame(pane);
  frame->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
  frame->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(frame);
  sheet->setParent(frame, Qt::Widget);
  layout->addWidget(sheet);
  sheet->show();
  frame->adjustSize();
  frame->move((pane->width() - frame->width()) / 2, 40);
  frame->show();
}

// `content` (a pane or a dialog, drawn in place) on a window-coloured page
// of the screen's size, at its top left.
inline QWidget* topLeftPage(QWidget* content) {
  auto* page = new QWidget;
  page->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  content->setParent(page, Qt::Widget);
  layout->addWidget(content, 0, Qt::AlignTop | Qt::AlignLeft);
  layout->addStretch(1);
  return page;
}

struct Screen {
  std::string name;                        // the PNG's name, without ".png"
  QSize size;                              // logical pixels
  std::function<QWidget*()> build;         // a new top-level widget
  std::function<void(QWidget*)> prepare;   // after it is shown and laid out; may be empty
  bool needsFixtures = false;              // drawn from the shared recordings
};

// The main window over `model` with the panes that `registerPanes` adds,
// showing `selection`: an area's pane as it sits beside the navigator, at the
// window's sizes.
QWidget* areaMainWindow(AppModel& model, void (*registerPanes)(ui::PaneRegistry&), const WorkspaceSelection& selection);

void addUiKitScreens(std::vector<Screen>& screens);
void addDevicesScreens(std::vector<Screen>& screens);
void addShellScreens(std::vector<Screen>& screens);
void addEveryPaneScreens(std::vector<Screen>& screens);
void addWindowPanesScreens(std::vector<Screen>& screens);
void addSetupScreens(std::vector<Screen>& screens);
void addInspectorScreens(std::vector<Screen>& screens);
void addTransferDetailScreens(std::vector<Screen>& screens);
void addRemoteHostScreens(std::vector<Screen>& screens);
void addProfilesScreens(std::vector<Screen>& screens);
void addCaptureScreens(std::vector<Screen>& screens);
void addDiscoveryScreens(std::vector<Screen>& screens);
void addCandidateScreens(std::vector<Screen>& screens);
void addTimeCanvasScreens(std::vector<Screen>& screens);
void addControlScreens(std::vector<Screen>& screens);
void addProjectsScreens(std::vector<Screen>& screens);
void addResearchScreens(std::vector<Screen>& screens);
void addMonitorScreens(std::vector<Screen>& screens);
void addToolkitScreens(std::vector<Screen>& screens);
void addDirectScreens(std::vector<Screen>& screens);
void addAnalyzerScreens(std::vector<Screen>& screens);
void addReportsScreens(std::vector<Screen>& screens);

}  // namespace pollwick::screens
