#pragma once

// Dialogs for screenshots and benchmarks: every panel is cancelled at once
// and nothing is shown.

#include "pollwick/ui_kit/dialogs.hpp"

namespace pollwick::testing {

class NoDialogs final : public ui::Dialogs {
 public:
  void chooseSave(QWidget*, const ui::SaveRequest&, PathAnswer answer) override { answer(std::nullopt); }
  void chooseOpen(QWidget*, ui::FileKind, const QString&, PathAnswer answer) override { answer(std::nullopt); }
  void alert(QWidget*, const QString&, const QString&) override {}
  void chooseFolder(QWidget*, const ui::FolderRequest&, PathAnswer answer) override { answer(std::nullopt); }
  void ask(QWidget*, const ui::Question&, Answer answer) override { answer(false); }
  void askToSaveChanges(QWidget*, const ui::SaveChangesQuestion&, SaveChangesAnswerHandler answer) override {
    answer(ui::SaveChangesAnswer::cancel);
  }
  void showCopyableText(QWidget*, const QString&, const QString&, const QString&) override {}
};

}  // namespace pollwick::testing
