// The approval window's content: the first of three waiting requests, with
// its detail lines and how many more wait; and the window with nothing to
// answer.

#include <memory>

#include <QPalette>
#include <QVBoxLayout>

#include "../app_remote_host/remote_host_world.hpp"
#include "pollwick/ui_remote_host/remote_approval_window.hpp"
#include "screens.hpp"

namespace pollwick::screens {

namespace remote_host_screens {

remote_host_world::World& world(bool asking) {
  static const auto quiet = std::make_unique<remote_host_world::World>();
  static const auto busy = [] {
    auto w = std::make_unique<remote_host_world::World>();
    const std::string pad(32, 'a');
    w->host->ask("Ada's iPad asks to claim an interface of Pollwick Keys",
                 "Pollwick claims the interface for the interface reader and reads its IN pipes. Other programs "
                 "lose the interface until it is released.",
                 {"Interface 0: HID (boot keyboard)", "IN endpoint 0x81, interrupt, 8 bytes"}, "Allow Claim", pad,
                 [](bool) {});
    w->host->ask("Ada's iPad asks to run Direct Analysis on Pollwick Lamp", "", {}, "Allow Analysis", pad, [](bool) {});
    w->host->ask("Ada's iPad asks to run Blink test on Pollwick Lamp", "", {}, "Run Test", pad, [](bool) {});
    return w;
  }();
  return asking ? *busy : *quiet;
}

// The content on a window-coloured page of the screen's size, at its top.
QWidget* page(bool asking) {
  auto* page = new QWidget;
  page->setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  auto& w = world(asking);
  layout->addWidget(new ui::RemoteApprovalWindow(*w.host, w.model().lab()), 0, Qt::AlignTop | Qt::AlignLeft);
  layout->addStretch(1);
  return page;
}

}  // namespace remote_host_screens

void addRemoteHostScreens(std::vector<Screen>& screens) {
  using namespace remote_host_screens;
  screens.push_back({"remote-approval", QSize(460, 310), [] { return page(true); }, {}});
  screens.push_back({"remote-approval-none", QSize(240, 80), [] { return page(false); }, {}});
}

}  // namespace pollwick::screens
