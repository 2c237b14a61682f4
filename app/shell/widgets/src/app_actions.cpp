#include "pollwick/ui_shell/app_actions.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QShortcut>

#include "pollwick/core/byte_count_text.hpp"
#include "pollwick/app_shell/app_commands.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/app_shell/remote_lab_host.hpp"
#include "pollwick/app_shell/setup_flow.hpp"
#include "pollwick/core/executor.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/watch.hpp"
#include "pollwick/ui_shell/window_registry.hpp"

namespace pollwick::ui {

namespace app_actions_parts {
// `text` as a menu shows it (ampersands doubled) with a mnemonic: the first
// letter that starts a word and is not in `used`, else the first letter not
// in `used`; none when every letter is taken. The letter joins `used`.
QString withMnemonic(const QString& text, QSet<QChar>& used) {
  const QString shown = menuText(text);
  const auto pick = [&](bool wordStart) -> qsizetype {
    for (qsizetype i = 0; i < shown.size(); ++i) {
      if (shown[i] == QLatin1Char('&')) {
        ++i;  // a doubled ampersand
        continue;
      }
      if (!shown[i].isLetter() || used.contains(shown[i].toLower())) continue;
      if (wordStart && i > 0 && shown[i - 1].isLetterOrNumber()) continue;
      return i;
    }
    return -1;
  };
  qsizetype at = pick(true);
  if (at < 0) at = pick(false);
  if (at < 0) return shown;
  used.insert(shown[at].toLower());
  return shown.left(at) + QLatin1Char('&') + shown.mid(at);
}

// The menu's title with its mnemonic, unique among the menu bar's titles.
QString menuBarTitle(shell::Menu menu) {
  QSet<QChar> used;
  QString title;
  for (shell::Menu each : shell::menuOrder()) {
    title = withMnemonic(AppActions::tr(std::string(shell::menuTitle(each)).c_str()), used);
    if (each == menu) break;
  }
  return title;
}
}  // namespace app_actions_parts

AppActions::AppActions(AppModel& model, WindowRegistry& windows, QObject* parent)
    : QObject(parent), model_(model), windows_(windows) {
  using shell::Command;
  using app_actions_parts::withMnemonic;
  std::map<shell::Menu, QSet<QChar>> used;
  for (const auto& item : shell::menuItems()) {
    if (item.command == Command::separator) continue;
    auto* action = new QAction(withMnemonic(tr(std::string(item.title).c_str()), used[item.menu]), this);
    action->setObjectName(qstr(item.title));
    if (!item.shortcut.empty()) action->setShortcut(QKeySequence(qstr(item.shortcut), QKeySequence::PortableText));
    byTitle_[std::string(item.title)] = action;
    ordered_.push_back(action);
    switch (item.command) {
      case Command::toggleConsole:
        console_ = action;
        action->setCheckable(true);
        connect(action, &QAction::triggered, this, [this] {
          model_.showConsole.set(!model_.showConsole());
          sync();
        });
        break;
      case Command::toggleInspector:
        inspector_ = action;
        action->setCheckable(true);
        connect(action, &QAction::triggered, this, [this] {
          model_.showInspector.set(!model_.showInspector());
          sync();
        });
        break;
      case Command::select:
        connect(action, &QAction::triggered, this,
                [this, kind = item.kind] { model_.setSelection(WorkspaceSelection::of(kind)); });
        break;
      case Command::addMarkerSubmenu:
        // A submenu holder: its items are the presets, titled by their labels.
        for (QSet<QChar> presetLetters; std::string_view label : shell::markerPresetLabels()) {
          auto* preset = new QAction(withMnemonic(qstr(label), presetLetters), this);
          preset->setObjectName(qstr(label));
          connect(preset, &QAction::triggered, this, [this, label] { model_.lab().addMarker(std::string(label), {}); });
          byTitle_[std::string(label)] = preset;
          ordered_.push_back(preset);
        }
        break;
      case Command::addMarkerNow:
        connect(action, &QAction::triggered, this,
                [this] { model_.lab().addMarker(std::string(shell::markerNowLabel), {}); });
        break;
      case Command::stopAllSources:
        connect(action, &QAction::triggered, this, [this] { model_.lab().stopAllSources(); });
        break;
      case Command::emergencyStop:
        connect(action, &QAction::triggered, this, [this] { model_.lab().emergencyStop(); });
        break;
      case Command::openMonitorWindow:
        connect(action, &QAction::triggered, this, [this] { windows_.open("monitor"); });
        break;
      case Command::openExtensions:
        connect(action, &QAction::triggered, this, [this] { windows_.open("extensions"); });
        break;
      case Command::newProject:
        // The pane first, so that it is there to show the sheet.
        connect(action, &QAction::triggered, this, [this] {
          model_.setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::projects));
          model_.research().showNewProject.set(true);
        });
        break;
      case Command::openProject:
      case Command::openProjectReadOnly:
        // The pane first; the panel in a later turn, so the menu returns.
        connect(action, &QAction::triggered, this, [this, readOnly = item.command == Command::openProjectReadOnly] {
          model_.setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::projects));
          QMetaObject::invokeMethod(
              this, [this, readOnly] { model_.research().chooseAndOpenProject(readOnly); }, Qt::QueuedConnection);
        });
        break;
      case Command::closeProject:
        closeProject_ = action;
        connect(action, &QAction::triggered, this, [this] { model_.research().requestClose(); });
        break;
      case Command::showWelcomeScreen:
        connect(action, &QAction::triggered, this, [this] {
          setup::showWelcomeScreen(setup::SetupPresenter::shared(), *model_.settings());
          windows_.open("main");
        });
        break;
      case Command::separator: break;
    }
  }
  auto* quit = new QAction(withMnemonic(tr("Quit"), used[shell::Menu::file]), this);
  quit->setObjectName(QStringLiteral("Quit"));
  quit->setShortcut(QKeySequence::Quit);
  connect(quit, &QAction::triggered, this, [this] { this->quit(); });
  byTitle_["Quit"] = quit;
  watch(this, {&model_.showConsole, &model_.showInspector, &model_.research().current}, [this] { sync(); });
  sync();
}

void AppActions::setQuitting(std::shared_ptr<Dialogs> dialogs, std::function<void()> end) {
  quitDialogs_ = std::move(dialogs);
  endProgram_ = std::move(end);
}

void AppActions::quit() {
  QPointer<AppActions> self = this;
  const auto end = [self] {
    if (!self) return;
    self->ending_ = true;
    if (self->endProgram_) {
      self->endProgram_();
    } else {
      QMetaObject::invokeMethod(qApp, &QApplication::quit, Qt::QueuedConnection);
    }
  };
  // The notes first; then the profile, which its question may save; then
  // what couldn't be written.
  model_.research().whenQuittingMayProceed([self, end] {
    if (!self) return;
    Lab& lab = self->model_.lab();
    const auto next = [self, end] {
      if (self) self->askAboutUnsavedWrites(end);
    };
    if (!lab.hasUnsavedProfileDraft()) {
      next();
      return;
    }
    if (!self->quitDialogs_) self->quitDialogs_ = std::make_shared<QtDialogs>();
    SaveChangesQuestion question;
    question.text = qstr(shell::quitWithProfileDraftQuestion(lab.profileDraft()->draft().name));
    question.save = tr(std::string(shell::quitSaveButton).c_str());
    question.discard = tr(std::string(shell::quitDiscardButton).c_str());
    question.cancel = tr(std::string(shell::quitCancelButton).c_str());
    QWidget* over = self->windows_.window("main");
    self->quitDialogs_->askToSaveChanges(over, question, [self, next](SaveChangesAnswer answer) {
      if (!self) return;
      switch (answer) {
        case SaveChangesAnswer::save: {
          // A file that can't be written keeps the program, and the draft,
          // and says why over the main window; so does a draft refused for a
          // blank name, which is shown where its editor says why.
          Lab& saving = self->model_.lab();
          if (saving.saveProfileDraft()) {
            next();
          } else if (saving.profileDraft() && saving.profileDraft()->nameRefused()) {
            self->model_.setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::profiles));
            self->windows_.open("main");
          } else if (const auto& failure = saving.profileDraftSaveFailure()) {
            self->model_.setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::profiles));
            QWidget* window = self->windows_.open("main");
            self->quitDialogs_->alert(window, qstr(*failure));
          }
          return;
        }
        case SaveChangesAnswer::discard: next(); return;
        case SaveChangesAnswer::cancel: return;
      }
    });
  });
}

void AppActions::askAboutUnsavedWrites(std::function<void()> end) {
  // A newer quit, or the notice's Cancel, ends this one.
  const std::uint64_t round = ++quitRound_;
  QPointer<AppActions> self = this;
  afterWritesSettle(round, [self, round, end] {
    if (self && self->quitRound_ == round) self->decideAboutUnsavedWrites(round, end, {});
  });
}

void AppActions::afterWritesSettle(std::uint64_t round, std::function<void()> next) {
  Lab& lab = model_.lab();
  // A sequence name held back while it was typed is written now.
  lab.writeHeldSequences();
  QPointer<AppActions> self = this;
  // The Lab's queued writes, and the Remote Lab's security changes (for at
  // most a moment: a stopping server drops its queue).
  auto left = std::make_shared<int>(1);
  auto done = std::make_shared<bool>(false);
  const auto one = [self, round, left, done, next] {
    if (--*left > 0) return;
    *done = true;
    if (!self || self->quitRound_ != round) return;
    self->hideSavingNotice();
    next();
  };
  const std::shared_ptr<Executor>& main = model_.mainExecutor();
  if (const auto& remote = model_.remoteLab(); remote && remote->queuedChanges() > 0) {
    ++*left;
    auto remoteDone = std::make_shared<bool>(false);
    const auto remoteSettled = [remoteDone, one] {
      if (!std::exchange(*remoteDone, true)) one();
    };
    (void)main->postAfter(remoteChangesWait, remoteSettled);
    remote->whenChangesSettled(remoteSettled);
  }
  // A wait longer than a moment is shown, with Cancel.
  (void)main->postAfter(savingNoticeDelay, [self, round, done] {
    if (self && self->quitRound_ == round && !*done) self->showSavingNotice(round);
  });
  lab.whenWritesSettled(one);
}

void AppActions::decideAboutUnsavedWrites(std::uint64_t round, std::function<void()> end, const Named& before) {
  // The Lab's files, and the Remote Lab's security changes its key store
  // refused (they hold in memory for this run only).
  Lab& lab = model_.lab();
  Named named;
  named.files = lab.unsavedWriteFiles();
  std::vector<std::string> names = lab.unsavedWriteNames();
  if (const auto& remote = model_.remoteLab()) {
    named.changes = remote->unsavedChangeNames();
    for (const std::string& name : named.changes) names.push_back(name);
  }
  if (names.empty()) return end();
  // After an answer: what the question named and is still left (a Try Again
  // that failed again, a refused change kept for the run) keeps the
  // program open or lets it end as answered; something it didn't name is
  // asked about.
  if (before.answered) {
    const auto notIn = [](const auto& asked) {
      return [&asked](const auto& item) { return std::find(asked.begin(), asked.end(), item) == asked.end(); };
    };
    const bool unnamed = std::any_of(named.files.begin(), named.files.end(), notIn(before.files)) ||
                         std::any_of(named.changes.begin(), named.changes.end(), notIn(before.changes));
    if (!unnamed) {
      if (before.discarded) end();
      return;
    }
  }
  if (!quitDialogs_) quitDialogs_ = std::make_shared<QtDialogs>();
  SaveChangesQuestion question;
  question.text = qstr(shell::quitWithUnsavedWritesQuestion(names));
  question.save = tr(std::string(shell::quitTryAgainButton).c_str());
  question.discard = tr(std::string(shell::quitDiscardButton).c_str());
  question.cancel = tr(std::string(shell::quitCancelButton).c_str());
  QPointer<AppActions> self = this;
  QWidget* over = windows_.window("main");
  quitDialogs_->askToSaveChanges(over, question, [self, round, end, named](SaveChangesAnswer answer) {
    if (!self || self->quitRound_ != round) return;
    Named asked = named;
    asked.answered = true;
    switch (answer) {
      case SaveChangesAnswer::save:
        // Whatever is still queued first, then every kept write again (each
        // that fails again is said in the console), then their outcome.
        self->afterWritesSettle(round, [self, round, end, asked] {
          if (!self || self->quitRound_ != round) return;
          (void)self->model_.lab().retryUnsavedWrites();
          if (const auto& remote = self->model_.remoteLab()) (void)remote->retryUnsavedChanges();
          self->afterWritesSettle(round, [self, round, end, asked] {
            if (self && self->quitRound_ == round) self->decideAboutUnsavedWrites(round, end, asked);
          });
        });
        return;
      case SaveChangesAnswer::discard:
        // Only what the question named; a failure that came meanwhile is
        // asked about.
        asked.discarded = true;
        self->model_.lab().discardUnsavedWrites(asked.files);
        self->afterWritesSettle(round, [self, round, end, asked] {
          if (self && self->quitRound_ == round) self->decideAboutUnsavedWrites(round, end, asked);
        });
        return;
      case SaveChangesAnswer::cancel: return;
    }
  });
}

void AppActions::showSavingNotice(std::uint64_t round) {
  QWidget* window = windows_.window("main");
  if (window == nullptr) return;
  if (!savingNotice_) {
    auto* notice = new QFrame(window);
    notice->setObjectName(QStringLiteral("quitSaving"));
    notice->setFrameShape(QFrame::StyledPanel);
    notice->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(notice);
    row->setContentsMargins(12, 8, 12, 8);
    auto* text = new QLabel(notice);
    text->setObjectName(QStringLiteral("quitSavingText"));
    text->setTextFormat(Qt::PlainText);
    row->addWidget(text);
    auto* cancel = new QPushButton(tr(std::string(shell::quitCancelButton).c_str()), notice);
    cancel->setObjectName(QStringLiteral("quitSavingCancel"));
    row->addWidget(cancel);
    savingNotice_ = notice;
  }
  QPointer<AppActions> self = this;
  auto* cancel = savingNotice_->findChild<QPushButton*>(QStringLiteral("quitSavingCancel"));
  cancel->disconnect(this);
  connect(cancel, &QPushButton::clicked, this, [self, round] {
    // The quit stops; what is queued is still written, and said.
    if (!self || self->quitRound_ != round) return;
    ++self->quitRound_;
    self->hideSavingNotice();
  });
  const auto refresh = [self] {
    if (!self || !self->savingNotice_) return;
    std::int64_t count = self->model_.lab().queuedWrites();
    if (const auto& remote = self->model_.remoteLab()) count += static_cast<std::int64_t>(remote->queuedChanges());
    auto* label = self->savingNotice_->findChild<QLabel*>(QStringLiteral("quitSavingText"));
    label->setText(savingText(std::max<std::int64_t>(count, 1)));
    self->savingNotice_->adjustSize();
    QWidget* over = self->savingNotice_->parentWidget();
    self->savingNotice_->move((over->width() - self->savingNotice_->width()) / 2, 8);
  };
  savingWatch_ = model_.lab().queuedWrites.observe([refresh](const std::int64_t&) { refresh(); });
  refresh();
  savingNotice_->raise();
  savingNotice_->show();
}

void AppActions::hideSavingNotice() {
  savingWatch_.disconnect();
  if (savingNotice_) savingNotice_->hide();
}

QString AppActions::savingText(std::int64_t items) {
  return QString::fromStdString("Saving " + countedText(items, "item", "items") + "…");
}

bool AppActions::waitingForWrites() const { return savingNotice_ && savingNotice_->isVisible(); }

bool AppActions::hasUnsavedWork() const {
  return !model_.research().noteDrafts().empty() || model_.lab().hasUnsavedProfileDraft() ||
         !model_.lab().unsavedWrites().empty() ||
         (model_.remoteLab() && !model_.remoteLab()->unsavedChangeNames().empty());
}

QAction* AppActions::action(const std::string& title) const {
  const auto found = byTitle_.find(title);
  return found == byTitle_.end() ? nullptr : found->second;
}

void AppActions::sync() {
  if (console_) console_->setChecked(model_.showConsole());
  if (inspector_) inspector_->setChecked(model_.showInspector());
  if (closeProject_) closeProject_->setEnabled(model_.research().current() != nullptr);
}

QMenu* AppActions::makeMenu(int index, QWidget* parent) {
  using shell::Command;
  const auto menu = static_cast<shell::Menu>(index);
  auto* out = new QMenu(app_actions_parts::menuBarTitle(menu), parent);
  out->setObjectName(qstr(shell::menuTitle(menu)) + QStringLiteral("Menu"));
  for (const auto& item : shell::menuItems()) {
    if (item.menu != menu) continue;
    if (item.command == Command::separator) {
      out->addSeparator();
    } else if (item.command == Command::addMarkerSubmenu) {
      auto* sub = out->addMenu(action(std::string(item.title))->text());
      sub->setObjectName(QStringLiteral("addMarkerMenu"));
      for (std::string_view label : shell::markerPresetLabels()) sub->addAction(action(std::string(label)));
    } else {
      out->addAction(action(std::string(item.title)));
    }
  }
  if (menu == shell::Menu::file) {
    out->addSeparator();
    out->addAction(action("Quit"));
  }
  return out;
}

void AppActions::fillMenuBar(QMenuBar* bar) {
  for (shell::Menu menu : shell::menuOrder()) bar->addMenu(makeMenu(static_cast<int>(menu), bar));
  auto* f10 = new QShortcut(QKeySequence(Qt::Key_F10), bar->window());
  f10->setObjectName(QStringLiteral("openMenuBar"));
  f10->setContext(Qt::WindowShortcut);
  connect(f10, &QShortcut::activated, bar, [bar] {
    if (!bar->actions().isEmpty()) bar->setActiveAction(bar->actions().first());
  });
}

}  // namespace pollwick::ui
