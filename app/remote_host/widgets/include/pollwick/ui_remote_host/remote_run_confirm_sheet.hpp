#pragma once

// The question of a test run that a client started, asked in the approval
// window: the heading, the question as the sequence words it, and
// "Emergency Stop" (Escape, as on the test sequence pane's question: the
// run never waits unseen), "No" and "Yes" (Return). Each answer clears the
// workspace's question; Emergency Stop stops the whole run, which answers
// the question with none.

#include <QCoreApplication>
#include <QWidget>

#include "pollwick/app_lab/pending_confirmation.hpp"

namespace pollwick {
class Lab;
}

namespace pollwick::ui {

class RemoteRunConfirmSheet final : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(RemoteRunConfirmSheet)
 public:
  static constexpr int width = 420;
  RemoteRunConfirmSheet(Lab& lab, PendingConfirmation pending, QWidget* parent = nullptr);
  const PendingConfirmation& pending() const { return pending_; }
  // As tall as its wrapped question needs at its fixed width.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 private:
  void answer(bool yes);

  Lab& lab_;
  PendingConfirmation pending_;
};

}  // namespace pollwick::ui
