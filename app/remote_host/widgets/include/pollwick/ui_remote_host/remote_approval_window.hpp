#pragma once

// The approval window's content. It shows the oldest request that waits for
// the user's consent (`RemoteApprovalSheet`: the request's texts and its two
// buttons), else the question a client's test run waits on
// (`RemoteRunConfirmSheet`), else "No requests from an iPad."; it closes its
// window when the number of waiting questions (the requests, and a running
// sequence's question) falls to none, never for the number it started with.
// Closing the window answers nothing: the requests keep waiting.

#include <cstddef>

#include <QCoreApplication>
#include <QWidget>

#include "pollwick/app_remote_host/remote_lab_model.hpp"
#include "pollwick/core/signal.hpp"

class QVBoxLayout;

namespace pollwick {
class Lab;
}

namespace pollwick::ui {

// The form for one request: its title beside the iPad symbol, the message,
// the detail lines as bullets in a box, the notice, how many more wait,
// and "Don't Allow" (Escape) and the allow button (Return).
class RemoteApprovalSheet final : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(RemoteApprovalSheet)
 public:
  static constexpr int width = 460;
  RemoteApprovalSheet(RemoteLabModel& host, RemoteApproval approval, std::size_t waiting, QWidget* parent = nullptr);
  const RemoteApproval& approval() const { return approval_; }
  // As tall as its wrapped lines need at its fixed width, with nothing to
  // spread between them.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 private:
  RemoteLabModel& host_;
  RemoteApproval approval_;
};

class RemoteRunConfirmSheet;

class RemoteApprovalWindow final : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(RemoteApprovalWindow)
 public:
  RemoteApprovalWindow(RemoteLabModel& host, Lab& lab, QWidget* parent = nullptr);

  // The sheet shown, or null while nothing waits.
  RemoteApprovalSheet* sheet() const { return sheet_; }
  // The run's question shown, or null.
  RemoteRunConfirmSheet* runSheet() const { return runSheet_; }

 private:
  std::size_t waiting() const;
  void refresh();
  void countChanged();

  RemoteLabModel& host_;
  Lab& lab_;
  QVBoxLayout* layout_;
  QWidget* shown_ = nullptr;
  RemoteApprovalSheet* sheet_ = nullptr;
  RemoteRunConfirmSheet* runSheet_ = nullptr;
  std::size_t lastCount_ = 0;
  Connections watching_;
};

}  // namespace pollwick::ui
