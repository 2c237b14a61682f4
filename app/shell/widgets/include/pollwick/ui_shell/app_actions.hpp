#pragma once

// The application's menu commands, one set for every window's menu bar:
// each item of the command table with its shortcut, acting on the one
// application model whichever window is in front. The two toggles follow
// the model, and "Close Project" is enabled while a project is open. Menus
// and items have mnemonics (Alt+letter), unique within their menu, and F10
// opens a window's first menu, as Linux desktops do. Quit asks first about
// what would be lost: the open project's unsaved notes, then the shown
// profile's unsaved draft.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "pollwick/core/signal.hpp"

class QAction;
class QMenu;
class QMenuBar;

namespace pollwick {
class AppModel;
}

namespace pollwick::ui {

class Dialogs;
class WindowRegistry;

class AppActions final : public QObject {
  Q_DECLARE_TR_FUNCTIONS(AppActions)
 public:
  AppActions(AppModel& model, WindowRegistry& windows, QObject* parent = nullptr);

  // Adds the menus, in order, to `bar`, and F10 to open them from its window.
  void fillMenuBar(QMenuBar* bar);
  // The item titled `title` (as the table writes it; a marker preset by its
  // label); null when there is none.
  QAction* action(const std::string& title) const;
  // Every item in table order (the marker presets after "Add Marker").
  const std::vector<QAction*>& actions() const { return ordered_; }

  // Quit: first the research controller's question about the open
  // project's unsaved notes, then, while the shown profile has an unsaved
  // draft, "Save changes to “<name>” before quitting?" over the main window
  // ("Save" saves it as its editor's Save does), then, while writes of what
  // the user made failed, "<N> changes couldn't be saved to disk: …" ("Try
  // Again" writes them again). The program ends unless a question was
  // cancelled or its save or retry failed.
  void quit();
  // What the profile question is asked with (the real dialogs by default)
  // and what ends the program (QApplication::quit, a turn later).
  void setQuitting(std::shared_ptr<Dialogs> dialogs, std::function<void()> end);
  // Whether quitting now would lose work: the open project's unsaved notes,
  // the shown profile's unsaved draft or a failed write the Lab keeps.
  bool hasUnsavedWork() const;
  // Whether a quit has been let through (its questions answered) and the
  // program is ending: its windows then close unasked.
  bool ending() const { return ending_; }
  // Before it decides what to ask about the writes that failed, the quit
  // (and its Try Again) waits, never blocking, for the Lab's queued writes
  // and the Remote Lab's queued security changes (these at most
  // remoteChangesWait); a wait longer than savingNoticeDelay shows "Saving
  // <N> items…" over the main window with Cancel, which stops the quit.
  static constexpr std::chrono::milliseconds savingNoticeDelay{500};
  static constexpr std::chrono::milliseconds remoteChangesWait{2000};
  bool waitingForWrites() const;
  static QString savingText(std::int64_t items);

 private:
  // The quit's last question, about the Lab's failed writes; `end` once
  // none is left or they are discarded. Asked once the queued writes have
  // settled; after its answer (and the writes it asked for) settle, what it
  // didn't name is asked about in turn.
  void askAboutUnsavedWrites(std::function<void()> end);
  // What a question named: the Lab's files and the Remote Lab's changes.
  struct Named {
    std::vector<std::filesystem::path> files;
    std::vector<std::string> changes;
    bool answered = false;
    bool discarded = false;
  };
  void afterWritesSettle(std::uint64_t round, std::function<void()> next);
  void decideAboutUnsavedWrites(std::uint64_t round, std::function<void()> end, const Named& before);
  void showSavingNotice(std::uint64_t round);
  void hideSavingNotice();
  QMenu* makeMenu(int menu, QWidget* parent);
  void sync();

  AppModel& model_;
  WindowRegistry& windows_;
  std::map<std::string, QAction*> byTitle_;
  std::vector<QAction*> ordered_;
  QAction* console_ = nullptr;
  QAction* inspector_ = nullptr;
  QAction* closeProject_ = nullptr;
  std::shared_ptr<Dialogs> quitDialogs_;
  std::function<void()> endProgram_;
  bool ending_ = false;
  // Raised by each quit and by Cancel: a wait or a question of an earlier
  // round does nothing more.
  std::uint64_t quitRound_ = 0;
  QPointer<QWidget> savingNotice_;
  Connection savingWatch_;
};

}  // namespace pollwick::ui
