// The approval window's content: the first of three waiting requests, with
// its detail lines and how many more wait; and the window with nothing to
// answer; the question of a test run an iPad started. The Remote Lab pane: off; on with a pairing code and its QR code;
// with connected and paired iPads and audit entries; three incoming files.

#include <memory>
#include <tuple>

#include <QPalette>
#include <QScrollArea>
#include <QScrollBar>

#include "../app_remote_host/remote_host_world.hpp"
#include "../remote_server/identity_store_support.hpp"
#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/discovery_sessions/discovery_session.hpp"
#include "pollwick/ui_devices/panes.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_remote_host/panes.hpp"
#include "pollwick/ui_remote_host/remote_approval_window.hpp"
#include "pollwick/ui_remote_host/remote_lab_view.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"
#include "screens.hpp"

namespace pollwick::screens {

namespace remote_host_screens {

using remote_host_world::World;

// Three requests waiting for an answer.
void askThree(World& w) {
  const std::string pad(32, 'a');
  w.host->ask("Ada's iPad asks to claim an interface of Pollwick Keys",
              "Pollwick claims the interface for the interface reader and reads its IN pipes. Other programs "
              "lose the interface until it is released.",
              {"Interface 0: HID (boot keyboard)", "IN endpoint 0x81, interrupt, 8 bytes"}, "Allow Claim", pad,
              [](bool) {});
  w.host->ask("Ada's iPad asks to run Direct Analysis on Pollwick Lamp", "", {}, "Allow Analysis", pad, [](bool) {});
  w.host->ask("Ada's iPad asks to run Blink test on Pollwick Lamp", "", {}, "Run Test", pad, [](bool) {});
}

// A client's run waiting on its question.
void askRunQuestion(World& w) {
  w.model().lab().remoteRunOwner.set(std::string(32, 'a'));
  w.model().lab().pendingConfirmation.setAlways(PendingConfirmation{
      UUID::random(), "Is the status LED of Pollwick Lamp blinking green twice a second?", [](std::optional<bool>) {}});
}

enum class Approval { none, requests, runQuestion };

// The window's content on a window-coloured page of the screen's size, at
// its top.
QWidget* page(Approval which) {
  World& w = testing::worldForKey<struct Tag, World>(which, [which](World& made) {
    if (which == Approval::requests) askThree(made);
    if (which == Approval::runQuestion) askRunQuestion(made);
  });
  return topLeftPage(new ui::RemoteApprovalWindow(*w.host, w.model().lab()));
}

enum class Lab { off, pairing, clients, incoming };

// What the Remote Lab pane shows, on a host whose server runs on fakes.
void showLab(World* w, Lab lab) {
  w->addresses = {{"enp3s0", "192.168.1.20"}, {"wlp2s0", "10.0.0.7"}};
  if (lab == Lab::off) return;
  if (lab == Lab::incoming) {
    // A profile, a discovery session and a note for the open project.
    w->model().research().createProject("Bench notes", {}, std::nullopt);
    DeviceProfile profile;
    profile.id = UUID::random();
    profile.name = "Pollwick Lamp";
    profile.vendorID = 0x1209;
    profile.productID = 0x0002;
    const Bytes profileBytes = profile.encoded();
    w->model().lab().createDiscoverySession("Lamp colours", std::nullopt, "");
    w->run();
    DiscoverySession session = w->model().lab().discoverySessions().front();
    const std::vector<std::tuple<RemoteFileKind, std::string, std::string, std::string>> files = {
        {RemoteFileKind::profile, "Pollwick Lamp", std::string(profileBytes.begin(), profileBytes.end()),
         "Blink and colour commands checked on the iPad."},
        // Sent under its file's name: the row says what it becomes here.
        {RemoteFileKind::discoverySession, "lamp-colours.pollwickdiscovery", session.encoded(), ""},
        {RemoteFileKind::researchNote, "Lamp: colour bytes", "# Colour bytes\nByte 3 is red.\n",
         "Written at the bench after the second capture."},
    };
    for (const auto& [kind, name, bytes, note] : files) {
      (void)remote_host_world::receive(
          *w, remote_host_world::stagedUpload(w->temporary, kind, name, {{"file", bytes}}, note));
    }
    return;
  }
  w->host->setPortText("47800");
  w->startRunning();
  if (lab == Lab::pairing) {
    w->host->requestPairingCode();
    w->run();
    return;
  }
  ConnectedClient pad;
  pad.id = UUID::random();
  pad.name = "Ada's iPad";
  pad.fingerprint = std::string(32, 'c');
  pad.address = "192.168.1.30";
  pad.permission = PermissionLevel::deviceDiagnostics;
  pad.connectedAt = Date::fromUnixSeconds(1'797'460'000);
  ConnectedClient slow = pad;
  slow.id = UUID::random();
  slow.name = "Lab iPad (2nd floor)";
  slow.address = "192.168.1.41";
  slow.permission = PermissionLevel::viewOnly;
  slow.droppedEvents = 214;
  w->host->clients.set({pad, slow});
  PinnedPeer peer = identity_store_support::clientPeer(3, 819'000'000);
  peer.name = "Ada's iPad";
  peer.permission = PermissionLevel::deviceDiagnostics;
  w->store->pin(peer);
  w->host->reloadPaired();
  using remote_host_world::entryAt;
  AuditEntry paired = entryAt(819'150'000, "Pair", AuditResult::info);
  paired.granted.reset();
  paired.client = "Ada's iPad";
  paired.detail = "Paired with the code shown on this computer.";
  AuditEntry read = entryAt(819'150'030, "Read descriptors");
  read.client = "Ada's iPad";
  read.detail = "Pollwick Keys (046D:C31C)";
  AuditEntry command = entryAt(819'150'095, "Send command", AuditResult::refused);
  command.client = "Ada's iPad";
  command.granted = PermissionLevel::deviceDiagnostics;
  command.detail = "This needs Verified Command Execution. The computer granted Device Diagnostics.";
  AuditEntry failed = entryAt(819'150'120, "Start capture", AuditResult::failed);
  failed.client = "Lab iPad (2nd floor)";
  failed.granted = PermissionLevel::viewOnly;
  failed.detail = "Device not connected.";
  w->host->audit.set({paired, read, command, failed});
}

QWidget* lab(Lab which) {
  static ui::QtDialogs dialogs;
  World& w = testing::worldForKey<struct Tag, World>(which, [which](World& made) { showLab(&made, which); });
  auto* view = new ui::RemoteLabView(*w.host, dialogs);
  view->setAutoFillBackground(true);
  if (w.host->pairing()) {
    // 1 minute 35 seconds left.
    const Date expires = w.host->pairing()->expiresAt;
    view->setClock([expires] { return Date{expires.sinceReferenceDate - 95}; });
  }
  return view;
}

// The Remote Lab with its clients in the main window, the inspector
// switched on.
QWidget* labInMainWindow() {
  static std::shared_ptr<RemoteLabModel> host;
  World& w = testing::worldForKey<struct Tag, World>(Lab::clients, [](World& made) { showLab(&made, Lab::clients); });
  host = w.host;
  w.model().showInspector.set(true);
  return areaMainWindow(
      w.model(),
      [](ui::PaneRegistry& panes) {
        ui::devices::registerPanes(panes);
        ui::remote_host::registerPanes(panes, host);
      },
      WorkspaceSelection::of(WorkspaceSelection::Kind::remoteLab));
}

// Scrolls the form to the child `name`.
void scrollTo(QWidget* view, const char* name) {
  auto* form = view->findChild<QScrollArea*>(QStringLiteral("remoteLabForm"));
  QWidget* target = view->findChild<QWidget*>(QString::fromLatin1(name));
  if (!form || !target) return;
  const QPoint at = target->mapTo(form->widget(), QPoint(0, 0));
  form->verticalScrollBar()->setValue(at.y() - 40);
}

}  // namespace remote_host_screens

void addRemoteHostScreens(std::vector<Screen>& screens) {
  using namespace remote_host_screens;
  screens.push_back({"remote-approval", QSize(460, 310), [] { return page(Approval::requests); }, {}});
  screens.push_back({"remote-approval-none", QSize(240, 80), [] { return page(Approval::none); }, {}});
  screens.push_back({"remote-run-question", QSize(420, 140), [] { return page(Approval::runQuestion); }, {}});
  screens.push_back({"remote-lab-off", QSize(820, 900), [] { return lab(Lab::off); }, {}});
  screens.push_back({"remote-lab-pairing", QSize(820, 900), [] { return lab(Lab::pairing); },
                     [](QWidget* view) { scrollTo(view, "codeRow"); }});
  screens.push_back({"remote-lab-clients", QSize(820, 900), [] { return lab(Lab::clients); },
                     [](QWidget* view) { scrollTo(view, "connectedRow"); }});
  screens.push_back({"remote-lab-incoming", QSize(820, 900), [] { return lab(Lab::incoming); },
                     [](QWidget* view) { scrollTo(view, "incomingFiles"); }});
  // In the smallest window the inspector steps aside for the form.
  screens.push_back({"remote-lab-980x600", QSize(980, 600), [] { return labInMainWindow(); }, {}});
}

}  // namespace pollwick::screens
