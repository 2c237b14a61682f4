// The Remote Lab pane over a host whose servers are fakes: the switch and
// the port that springs back, the fields a running server locks, the key
// fingerprint row, the pairing code with its countdown and QR code (read
// back with zbarimg), the iPads' rows and their removal question, the audit
// table, and the pane reached from the main window's navigator.

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "../app_remote_host/remote_host_world.hpp"
#include "../remote_server/identity_store_support.hpp"
#include "pollwick/app_shell/project_open_router.hpp"
#include "pollwick/app_remote_host/remote_lab_pane_rules.hpp"
#include "pollwick/projects/research_project.hpp"
#include "pollwick/remote_wire/handshake_crypto.hpp"
#include "pollwick/ui_kit/whole_in_sight.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_remote_host/incoming_files_section.hpp"
#include "pollwick/ui_remote_host/panes.hpp"
#include "pollwick/ui_remote_host/qr_code_view.hpp"
#include "pollwick/ui_remote_host/remote_lab_view.hpp"
#include "pollwick/ui_shell/main_window.hpp"
#include "pollwick/ui_shell/navigator.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"
#include "pollwick/ui_shell/window_registry.hpp"
#include "ui_test_support.hpp"

namespace pollwick::remote_lab_view_test {

using remote_host_world::entryAt;

class RemoteLabViewTest : public ::testing::Test {
 protected:
  RemoteLabViewTest() {
    view = std::make_unique<ui::RemoteLabView>(*world.host, dialogs);
    view->resize(900, 1000);
    view->show();
    settle();
  }

  template <class T = QWidget>
  T* child(const char* name) {
    return view->findChild<T*>(QString::fromLatin1(name));
  }
  QString text(const char* name) {
    auto* label = child<QLabel>(name);
    return label ? label->text() : QStringLiteral("<none: %1>").arg(QString::fromLatin1(name));
  }
  bool shown(const char* name) {
    QWidget* w = child(name);
    return w && w->isVisibleTo(view.get());
  }
  void settle() { ui_test::settle(); }
  // The listener of the last start comes up.
  void listenerReady() {
    world.run();
    world.servers->listeners.made.back()->onReport(ListenerReport::ready());
    world.run();
    settle();
  }
  QStringList addresses() {
    QStringList out;
    for (auto* label : child("addressLines")->findChildren<QLabel*>(QStringLiteral("address"))) {
      if (label->isVisibleTo(view.get())) out << label->text();
    }
    return out;
  }

  remote_host_world::World world;
  ui_test::FakeDialogs dialogs;
  std::unique_ptr<ui::RemoteLabView> view;
};

TEST_F(RemoteLabViewTest, APortOutsideTheRangeSpringsBackWithTheWarningUntilAStartClearsIt) {
  EXPECT_EQ(text("serverStatus"), "Off");
  EXPECT_FALSE(shown("warningRow"));
  auto* port = child<QLineEdit>("portField");
  port->setFocus();
  QTest::keyClicks(port, "80");
  EXPECT_EQ(world.host->portText()(), "80");
  child<QCheckBox>("serverSwitch")->click();
  settle();
  EXPECT_FALSE(child<QCheckBox>("serverSwitch")->isChecked());
  EXPECT_TRUE(shown("warningRow"));
  EXPECT_EQ(text("warningText"), "The port must be a number from 1024 to 65535, or empty for automatic.");
  EXPECT_EQ(text("serverStatus"), "Off");
  // The warning stays while off; the next start clears it.
  QTest::keyClick(port, Qt::Key_Backspace);
  QTest::keyClick(port, Qt::Key_Backspace);
  EXPECT_EQ(world.host->portText()(), "");
  EXPECT_TRUE(shown("warningRow"));
  child<QCheckBox>("serverSwitch")->click();
  world.run();
  settle();
  EXPECT_TRUE(child<QCheckBox>("serverSwitch")->isChecked());
  EXPECT_FALSE(shown("warningRow"));
  EXPECT_EQ(text("serverStatus"), "Starting\u2026");
}

TEST_F(RemoteLabViewTest, ARunningServerLocksTheFieldsAndItsKeyRowStaysAfterTheStop) {
  EXPECT_FALSE(shown("fingerprintRow"));
  EXPECT_EQ(addresses(), QStringList{"192.168.1.20"});
  EXPECT_FALSE(child<QPushButton>("showPairingCode")->isEnabled());
  child<QCheckBox>("serverSwitch")->click();
  settle();
  EXPECT_FALSE(child<QPushButton>("showPairingCode")->isEnabled());  // starting
  listenerReady();
  const std::uint16_t port = world.host->state().port;
  ASSERT_NE(port, 0);
  EXPECT_EQ(text("serverStatus"), QStringLiteral("On, listening on port %1").arg(port));
  EXPECT_EQ(addresses(), QStringList{QStringLiteral("192.168.1.20:%1").arg(port)});
  EXPECT_FALSE(child<QLineEdit>("computerName")->isEnabled());
  EXPECT_FALSE(child<QLineEdit>("portField")->isEnabled());
  auto* payloads = child<QCheckBox>("sendPayloads");
  EXPECT_TRUE(payloads->isEnabled());
  payloads->click();
  EXPECT_TRUE(world.host->sharePayloads()());
  EXPECT_TRUE(child<QPushButton>("showPairingCode")->isEnabled());
  EXPECT_TRUE(shown("fingerprintRow"));
  const QString grouped = text("fingerprintText");
  EXPECT_EQ(grouped, ui::qstr(KeyFingerprint::display(*world.host->fingerprint())));
  EXPECT_EQ(grouped.size(), 39);  // 8 groups of 4 and 7 spaces

  child<QCheckBox>("serverSwitch")->click();
  world.run();
  settle();
  EXPECT_FALSE(child<QCheckBox>("serverSwitch")->isChecked());
  EXPECT_EQ(text("serverStatus"), "Off");
  EXPECT_EQ(addresses(), QStringList{"192.168.1.20"});
  EXPECT_TRUE(shown("fingerprintRow"));
  EXPECT_TRUE(child<QLineEdit>("computerName")->isEnabled());
  EXPECT_FALSE(child<QPushButton>("showPairingCode")->isEnabled());

  world.addresses.clear();
  world.host->isOn.set(false);  // any refresh reads the addresses anew
  world.host->lastError.set("x");
  settle();
  EXPECT_TRUE(addresses().isEmpty());
  EXPECT_EQ(text("noAddress"), "No local network address");
}

// A client is shown only addresses the server would take it on: none of an
// address on another network or of a family it doesn't listen on, and the
// line that says so when nothing is left.
TEST_F(RemoteLabViewTest, TheAddressRowListsOnlyWhatTheServerListensOnAndAccepts) {
  world.addresses = {{"eth0", "192.0.2.2"}, {"eth0", "fd00::2"}, {"wlan0", "192.168.1.20"}, {"tun0", "100.64.0.3"}};
  child<QCheckBox>("serverSwitch")->click();
  settle();
  listenerReady();
  const std::uint16_t port = world.host->state().port;
  EXPECT_EQ(addresses(), QStringList{QStringLiteral("192.168.1.20:%1").arg(port)});
  EXPECT_FALSE(shown("noAddress"));

  world.addresses = {{"eth0", "192.0.2.2"}, {"eth0", "fd00::2"}};
  world.host->lastError.set("x");  // any refresh reads the addresses anew
  settle();
  EXPECT_TRUE(addresses().isEmpty());
  EXPECT_TRUE(shown("noAddress"));
  EXPECT_EQ(text("noAddress"), "No local network address");
}

TEST_F(RemoteLabViewTest, TheCodeItsCountdownAndTheQRCodeFollowTheServer) {
  child<QCheckBox>("serverSwitch")->click();
  listenerReady();
  child<QPushButton>("showPairingCode")->click();
  world.run();
  settle();
  ASSERT_TRUE(world.host->pairing());
  const std::string code = world.host->pairing()->code;
  view->setClock([&] { return Date{world.host->pairing()->expiresAt.sinceReferenceDate - 119.5}; });
  EXPECT_FALSE(shown("showPairingCode"));
  EXPECT_EQ(text("pairingCode"), ui::qstr(code.substr(0, 3) + " " + code.substr(3)));
  EXPECT_EQ(child("pairingCode")->accessibleName(), ui::qstr(::pollwick::remote_host::codeAccessibleName(code)));
  EXPECT_TRUE(child<QLabel>("pairingCode")->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
  EXPECT_EQ(text("countdown"), "Expires in 2:00");
  auto* qr = child<ui::QRCodeView>("qrCode");
  ASSERT_TRUE(qr->isVisibleTo(view.get()));
  EXPECT_EQ(qr->text(), ui::qstr(world.host->invitation()->url()));
  EXPECT_EQ(qr->size(), QSize(168, 168));
  EXPECT_EQ(text("pairingInstructions"), "Enter this code on the iPad, or scan the QR code. It works once.");

  view->setClock([&] { return Date{world.host->pairing()->expiresAt.sinceReferenceDate + 1}; });
  EXPECT_EQ(text("countdown"), "Expired");

  // A failure keeps the digits and drops the QR code.
  world.server()->publish(RemoteLabServerState::failed("The port is in use."));
  world.run();
  settle();
  ASSERT_EQ(world.host->state().kind, RemoteLabServerState::Kind::failed);
  EXPECT_TRUE(child<QCheckBox>("serverSwitch")->isChecked());
  EXPECT_TRUE(text("serverStatus").startsWith("Failed: "));
  EXPECT_EQ(text("warningText"), ui::qstr(world.host->state().message));
  EXPECT_EQ(text("pairingCode"), ui::qstr(code.substr(0, 3) + " " + code.substr(3)));
  EXPECT_FALSE(qr->isVisibleTo(view.get()));
  // Without a QR code the text offers none.
  EXPECT_EQ(text("pairingInstructions"), "Enter this code on the iPad. It works once.");
  child<QPushButton>("cancelCode")->click();
  settle();
  EXPECT_FALSE(shown("codeRow"));
  EXPECT_TRUE(shown("showPairingCode"));
  EXPECT_FALSE(child<QPushButton>("showPairingCode")->isEnabled());
}

TEST_F(RemoteLabViewTest, TheQRImageReadsBackAsTheInvitationWithItsQuietZone) {
  const QString url = QStringLiteral("pollwick-lab://pair?v=1&h=192.168.1.5&p=52345&fp=0123456789abcdef0123456789abcdef&c=012345");
  const QImage image = ui::makeQRImage(url);
  ASSERT_FALSE(image.isNull());
  ASSERT_EQ(image.width(), image.height());
  // (modules + 8) × 8 pixels, for a standard size of 17 + 4 × version modules.
  ASSERT_EQ(image.width() % 8, 0);
  const int modules = image.width() / 8 - 8;
  EXPECT_EQ((modules - 17) % 4, 0) << modules;
  // Four white modules around; the finder pattern's dark corner inside them.
  for (int i = 0; i < image.width(); ++i) {
    EXPECT_EQ(qGray(image.pixel(i, 31)), 255);
    EXPECT_EQ(qGray(image.pixel(31, i)), 255);
  }
  EXPECT_EQ(qGray(image.pixel(32, 32)), 0);
  EXPECT_EQ(qGray(image.pixel(39, 39)), 0);
  // More than a QR code holds at level M: no image.
  EXPECT_TRUE(ui::makeQRImage(QString(3000, QLatin1Char('x'))).isNull());

  QTemporaryDir folder;
  const QString file = folder.filePath(QStringLiteral("qr.png"));
  ASSERT_TRUE(image.save(file));
  QProcess zbar;
  zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), file});
  ASSERT_TRUE(zbar.waitForFinished(30000)) << "zbarimg (zbar-tools) must be installed";
  EXPECT_EQ(zbar.exitCode(), 0) << zbar.readAllStandardError().toStdString();
  EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), url);
}

TEST_F(RemoteLabViewTest, ConnectedRowsSayWhenOffOrEmptyAndAreBuiltOnlyForTheirChanges) {
  EXPECT_EQ(text("connectedEmpty"), "Remote Lab is off.");
  EXPECT_EQ(text("pairedEmpty"), "No iPad is paired.");
  child<QCheckBox>("serverSwitch")->click();
  listenerReady();
  EXPECT_EQ(text("connectedEmpty"), "No iPad is connected.");

  ConnectedClient pad;
  pad.id = UUID::random();
  pad.name = "Ada's <b>iPad</b>";
  pad.fingerprint = std::string(32, 'c');
  pad.address = "192.168.1.30";
  pad.permission = PermissionLevel::captureControl;
  ConnectedClient slow = pad;
  slow.id = UUID::random();
  slow.name = "Slow";
  slow.droppedEvents = 12;
  world.host->clients.set({pad, slow});
  settle();
  const auto rows = child("remoteLabForm")->findChildren<QWidget*>(QStringLiteral("connectedRow"));
  ASSERT_EQ(rows.size(), 2);
  EXPECT_EQ(rows[0]->findChild<QLabel*>(QStringLiteral("clientName"))->text(), "Ada's <b>iPad</b>");
  EXPECT_EQ(rows[0]->findChild<QLabel*>(QStringLiteral("clientName"))->textFormat(), Qt::PlainText);
  EXPECT_TRUE(rows[0]->findChild<QLabel*>(QStringLiteral("clientDetail"))->text().startsWith("192.168.1.30 \u00b7 connected at "));
  EXPECT_EQ(rows[0]->findChild<QLabel*>(QStringLiteral("droppedEvents")), nullptr);
  EXPECT_EQ(rows[1]->findChild<QLabel*>(QStringLiteral("droppedEvents"))->text(),
            "12 events not delivered (the iPad fell behind)");
  auto* picker = rows[0]->findChild<QComboBox*>(QStringLiteral("permissionPicker"));
  EXPECT_EQ(picker->currentText(), "Capture Control");
  EXPECT_EQ(picker->count(), 5);
  EXPECT_EQ(picker->width(), 230);

  // Other changes leave the rows alone.
  const int builds = view->rowBuilds();
  world.host->audit.set({entryAt(10)});
  world.host->lastError.set("Something");
  world.host->clients.set({pad, slow});
  settle();
  EXPECT_EQ(view->rowBuilds(), builds);
  EXPECT_TRUE(ui_test::inaccessibleControls(view.get()).isEmpty()) << ui_test::inaccessibleControls(view.get()).join(", ").toStdString();

  // "Disconnect" hands the session to the server; the row stays until the
  // server reports its clients.
  rows[0]->findChild<QPushButton*>(QStringLiteral("disconnect"))->click();
  world.run();
  settle();
  EXPECT_EQ(world.host->clients().size(), 2u);
  EXPECT_EQ(view->rowBuilds(), builds);

  // Turning off empties the list.
  child<QCheckBox>("serverSwitch")->click();
  world.run();
  settle();
  EXPECT_EQ(text("connectedEmpty"), "Remote Lab is off.");
  const auto visibleRows = [&] {
    int count = 0;
    for (auto* row : child("remoteLabForm")->findChildren<QWidget*>(QStringLiteral("connectedRow"))) {
      count += row->isVisibleTo(view.get()) ? 1 : 0;
    }
    return count;
  };
  EXPECT_EQ(visibleRows(), 0);
  // Without a server "Disconnect" does nothing.
  world.host->clients.set({pad});
  settle();
  ASSERT_EQ(visibleRows(), 1);
  for (auto* row : child("remoteLabForm")->findChildren<QWidget*>(QStringLiteral("connectedRow"))) {
    if (row->isVisibleTo(view.get())) row->findChild<QPushButton*>(QStringLiteral("disconnect"))->click();
  }
  world.run();
  EXPECT_EQ(world.host->clients().size(), 1u);
  // A change of the connected list leaves the paired section alone.
  const int built = view->rowBuilds();
  world.host->clients.set({});
  settle();
  EXPECT_EQ(view->rowBuilds(), built + 1);
}

TEST_F(RemoteLabViewTest, RemovingAPairingAsksFirstAndCancellingKeepsIt) {
  const PinnedPeer pad = identity_store_support::clientPeer(3, 10);
  world.store->pin(pad);
  view->hide();
  view->show();  // showing the pane reloads the paired list
  settle();
  auto rows = child("remoteLabForm")->findChildren<QWidget*>(QStringLiteral("pairedRow"));
  ASSERT_EQ(rows.size(), 1);
  const QString detail = rows[0]->findChild<QLabel*>(QStringLiteral("peerDetail"))->text();
  EXPECT_TRUE(detail.startsWith(ui::qstr("Key " + KeyFingerprint::display(pad.fingerprint) + " \u00b7 paired ")))
      << detail.toStdString();

  auto* picker = rows[0]->findChild<QComboBox*>(QStringLiteral("permissionPicker"));
  EXPECT_EQ(picker->currentIndex(), static_cast<int>(rawValue(pad.permission)));
  picker->setFocus();
  QTest::keyClick(picker, Qt::Key_Down);  // the next level
  world.run();
  settle();
  EXPECT_EQ(rawValue(world.host->paired().at(0).permission), rawValue(pad.permission) + 1);

  dialogs.confirmAnswer = false;
  rows = child("remoteLabForm")->findChildren<QWidget*>(QStringLiteral("pairedRow"));
  rows.back()->findChild<QPushButton*>(QStringLiteral("removePairing"))->click();
  ASSERT_EQ(dialogs.questions.size(), 1u);
  EXPECT_EQ(dialogs.questions[0].text, ui::qstr("Remove the pairing with " + pad.name + "?"));
  EXPECT_EQ(dialogs.questions[0].detail, "The iPad's pinned key is deleted. It has to pair again with a new code.");
  EXPECT_EQ(dialogs.questions[0].confirm, "Remove Pairing");
  EXPECT_TRUE(dialogs.questions[0].destructive);
  EXPECT_EQ(view->removing(), std::nullopt);
  world.run();
  EXPECT_EQ(world.host->paired().size(), 1u);

  dialogs.confirmAnswer = true;
  rows.back()->findChild<QPushButton*>(QStringLiteral("removePairing"))->click();
  world.run();
  settle();
  EXPECT_EQ(view->removing(), std::nullopt);
  EXPECT_TRUE(world.host->paired().empty());
  EXPECT_EQ(text("pairedEmpty"), "No iPad is paired.");
}

TEST_F(RemoteLabViewTest, TheAuditTableFollowsAppendsAndTrimsWithoutResetting) {
  EXPECT_EQ(text("auditCount"), "0 entries");
  EXPECT_FALSE(child<QPushButton>("clearLog")->isEnabled());
  auto* table = child<QTableView>("auditTable");
  QAbstractItemModelTester tester(table->model(), QAbstractItemModelTester::FailureReportingMode::Warning);
  QSignalSpy resets(table->model(), &QAbstractItemModel::modelReset);
  QSignalSpy inserts(table->model(), &QAbstractItemModel::rowsInserted);
  QSignalSpy removes(table->model(), &QAbstractItemModel::rowsRemoved);

  AuditEntry info = entryAt(1, "Pairing code shown", AuditResult::info);
  info.granted.reset();
  info.detail = "A long detail <b>that</b> does not fit its cell, and can be read whole in its help tag.";
  world.host->audit.modify([&](auto& list) { list.push_back(info); });
  world.host->audit.modify([&](auto& list) { list.push_back(entryAt(2, "Send command", AuditResult::refused)); });
  settle();
  EXPECT_EQ(inserts.size(), 2);
  EXPECT_EQ(text("auditCount"), "2 entries");
  EXPECT_TRUE(child<QPushButton>("clearLog")->isEnabled());
  QAbstractItemModel* m = table->model();
  EXPECT_EQ(m->index(0, 3).data().toString(), "\u2014");
  EXPECT_EQ(m->index(0, 4).data().toString(), "Info");
  EXPECT_EQ(m->index(0, 4).data(Qt::ForegroundRole).value<QColor>(), ui::colour(ui::Colour::secondaryLabel));
  EXPECT_EQ(m->index(1, 4).data(Qt::ForegroundRole).value<QColor>(), ui::colour(ui::Colour::orange));
  EXPECT_EQ(m->index(1, 3).data().toString(), "Device Diagnostics");
  EXPECT_EQ(m->index(0, 5).data(Qt::ToolTipRole).toString(), ui::plainToolTipText(ui::qstr(info.detail)));
  EXPECT_EQ(m->index(0, 1).data().toString(), "Pad");
  EXPECT_FALSE(m->flags(m->index(0, 0)).testFlag(Qt::ItemIsSelectable));
  EXPECT_EQ(table->selectionMode(), QAbstractItemView::NoSelection);
  EXPECT_TRUE(table->alternatingRowColors());

  // An entry appended to a full log trims the first: one row in, one out.
  world.host->audit.modify([&](auto& list) {
    list.erase(list.begin());
    list.push_back(entryAt(3));
  });
  EXPECT_EQ(removes.size(), 1);
  EXPECT_EQ(inserts.size(), 3);
  EXPECT_EQ(resets.size(), 0);
  EXPECT_EQ(m->rowCount(), 2);
  EXPECT_EQ(m->index(0, 2).data().toString(), "Send command");

  child<QPushButton>("clearLog")->click();
  settle();
  EXPECT_EQ(m->rowCount(), 0);
  EXPECT_EQ(text("auditCount"), "0 entries");
  EXPECT_FALSE(child<QPushButton>("clearLog")->isEnabled());
  std::ifstream file(world.host->auditFile());
  const std::string saved((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(saved.find("Send command"), std::string::npos);
  EXPECT_NE(saved.find('['), std::string::npos);
}

TEST(RemoteLabPane, TheNavigatorsRowShowsThePaneAndItsIndicatorFollowsTheSwitch) {
  remote_host_world::World world;
  ProjectOpenRouter router;
  ui::PaneRegistry panes;
  ui::remote_host::registerPanes(panes, world.host);
  ui::WindowRegistry windows(world.model(), router, std::move(panes));
  auto& window = *static_cast<ui::MainWindow*>(windows.open("main"));
  ui_test::settle();
  ui::Navigator& navigator = *window.navigator();
  EXPECT_FALSE(navigator.indicatorShown(WorkspaceSelection::Kind::remoteLab));
  auto* list = navigator.findChild<QListWidget*>(QStringLiteral("navigatorList"));
  for (int row = 0; row < list->count(); ++row) {
    if (list->item(row)->data(ui::Navigator::kindRole).toInt() == static_cast<int>(WorkspaceSelection::Kind::remoteLab) &&
        list->item(row)->data(Qt::AccessibleTextRole).toString() == "Remote Lab") {
      list->setCurrentRow(row);
    }
  }
  ui_test::settle();
  EXPECT_EQ(world.model().selection(), WorkspaceSelection::of(WorkspaceSelection::Kind::remoteLab));
  auto* view = dynamic_cast<ui::RemoteLabView*>(window.pane());
  ASSERT_NE(view, nullptr);
  // Its Incoming Files section lists what waits.
  const auto upload = remote_host_world::stagedUpload(world.temporary, RemoteFileKind::researchNote, "Pad note",
                                                      {{"note.md", "# seen"}});
  ASSERT_TRUE(std::holds_alternative<std::string>(remote_host_world::receive(world, upload)));
  ui_test::settle();
  ASSERT_NE(view->incomingFiles(), nullptr);
  EXPECT_TRUE(view->incomingFiles()->isVisibleTo(view));
  EXPECT_EQ(view->incomingFiles()->findChildren<QWidget*>(QStringLiteral("incomingRow")).size(), 1);
  world.host->start();
  world.run();
  ui_test::settle();
  EXPECT_TRUE(navigator.indicatorShown(WorkspaceSelection::Kind::remoteLab));
  world.host->stop();
  world.run();
  ui_test::settle();
  EXPECT_FALSE(navigator.indicatorShown(WorkspaceSelection::Kind::remoteLab));
  world.app.settings->remove("PollwickMainWindow");
}

// At 980 px the Remote Lab's form (here with a connected iPad) does not fit
// beside the inspector column: the column steps aside (the switch stays on)
// and the form keeps its whole width, without a sideways scroll bar, and
// scrolls up and down inside itself above the whole audit log header; a
// wider window brings the column back.
TEST(RemoteLabPane, TheInspectorStepsAsideWhereTheFormDoesNotFitBesideIt) {
  remote_host_world::World world;
  ProjectOpenRouter router;
  ui::PaneRegistry panes;
  ui::remote_host::registerPanes(panes, world.host);
  ui::WindowRegistry windows(world.model(), router, std::move(panes));
  auto& window = *static_cast<ui::MainWindow*>(windows.open("main"));
  world.host->start();
  world.run();
  ConnectedClient pad;
  pad.id = UUID::random();
  pad.name = "Ada's iPad";
  pad.fingerprint = std::string(32, 'c');
  pad.address = "192.168.1.30";
  pad.permission = PermissionLevel::deviceDiagnostics;
  pad.connectedAt = Date::fromUnixSeconds(1'797'460'000);
  world.host->clients.set({pad});
  world.model().showInspector.set(true);
  world.model().setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::remoteLab));
  auto* paneScroll = window.findChild<QScrollArea*>(QStringLiteral("paneScroll"));
  ASSERT_NE(paneScroll, nullptr);
  const auto at = [&](QSize size) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    window.resize(size);
    for (int i = 0; i < 4; ++i) ui_test::settle();
    auto* form = window.pane()->findChild<QScrollArea*>(QStringLiteral("remoteLabForm"));
    EXPECT_TRUE(form != nullptr && !form->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(paneScroll->horizontalScrollBar()->isVisible());
    // The form scrolls inside itself, never inside a pane that scrolls too,
    // and the audit log's header sits whole below it.
    EXPECT_FALSE(paneScroll->verticalScrollBar()->isVisible());
    auto* audit = window.pane()->findChild<QWidget*>(QStringLiteral("auditArea"));
    auto* clear = window.pane()->findChild<QWidget*>(QStringLiteral("clearLog"));
    EXPECT_TRUE(audit != nullptr && form != nullptr && audit->geometry().top() >= form->geometry().bottom());
    EXPECT_TRUE(clear != nullptr && ui::cutBy(clear, &window).empty());
    EXPECT_TRUE(world.model().showInspector());
    return window.inspectorShown();
  };
  EXPECT_FALSE(at(QSize(980, 600)));
  EXPECT_TRUE(at(QSize(1600, 900)));
  EXPECT_FALSE(at(QSize(980, 600)));
  world.host->stop();
  world.run();
  world.app.settings->remove("PollwickMainWindow");
}

// The pane rows' indicators (in this world for its Remote Lab host): each is
// drawn only while it shows, in its colour, and its name reaches assistive
// tools as the row's description; the chosen row draws its symbol, title and
// indicator in the highlight's text colour.
TEST(NavigatorIndicators, DrawnOnlyWhileTheyShowAndInTheHighlightsTextColourOnTheChosenRow) {
  remote_host_world::World world;
  AppModel& model = world.model();
  testing::TemporaryFolder folder("pollwick-navigator-");
  const auto project = folder.path() / "Pad.pollwick";
  ResearchProject::create(project, "Pad", {}, "test")->close();
  ui::Navigator navigator(model);
  navigator.resize(260, 900);
  navigator.show();
  QListWidget* list = navigator.list();
  model.setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::devices));
  ui_test::settleWith(*world.app.world);

  // Where a pane row (margins 8, 3, 8, 3) draws: the symbol's column, the
  // title's start and the indicator's box.
  struct Row {
    QImage image;
    QColor background;
    QRect symbol, title, indicator;
  };
  const auto row = [&](WorkspaceSelection::Kind kind) {
    for (int i = 0; i < list->count(); ++i) {
      QListWidgetItem* item = list->item(i);
      if (item->data(ui::Navigator::rowRole).toInt() != static_cast<int>(ui::Navigator::Row::pane) ||
          item->data(ui::Navigator::kindRole).toInt() != static_cast<int>(kind)) {
        continue;
      }
      const QImage image = list->viewport()->grab(list->visualItemRect(item)).toImage();
      return Row{image, image.pixelColor(2, image.height() / 2), QRect(8, 3, 16, 18), QRect(30, 3, 40, 18),
                 QRect(image.width() - 24, 3, 16, 18)};
    }
    ADD_FAILURE() << "no row for " << static_cast<int>(kind);
    return Row{};
  };
  const auto any = [](const Row& r, const QRect& box, const std::function<bool(const QColor&)>& test) {
    for (int y = box.top(); y <= box.bottom(); ++y) {
      for (int x = box.left(); x <= box.right(); ++x) {
        if (test(r.image.pixelColor(x, y))) return true;
      }
    }
    return false;
  };
  // Lighter than the chosen row's highlight: white drawn over it.
  const auto onHighlight = [](const Row& r) {
    return [bg = r.background](const QColor& c) {
      return c.red() > bg.red() + 50 && c.green() > bg.green() + 25 && c.blue() >= bg.blue();
    };
  };
  const auto red = [](const QColor& c) { return c.red() > c.green() + 60 && c.red() > c.blue() + 60; };
  const auto green = [](const QColor& c) { return c.green() > c.red() + 40 && c.green() > c.blue() + 30; };
  const auto description = [&](const QString& title) {
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(list);
    for (int i = 0; view && i < view->childCount(); ++i) {
      if (view->child(i)->text(QAccessible::Name) == title) return view->child(i)->text(QAccessible::Description);
    }
    ADD_FAILURE() << "no accessible row " << title.toStdString();
    return QString();
  };

  struct Case {
    WorkspaceSelection::Kind kind;
    QString title;
    QString name;  // the indicator's
    std::function<bool(const QColor&)> tint;
    std::function<void(bool)> turn;
  };
  const Case cases[] = {
      {WorkspaceSelection::Kind::monitor, "Live Signal Monitor", "Capturing", red,
       [&](bool on) { model.lab().hid.set(on ? Lab::HIDMonitors{{1, nullptr}} : Lab::HIDMonitors{}); }},
      {WorkspaceSelection::Kind::projects, "Projects", "A project is open", green,
       [&](bool on) { on ? model.research().open(project, false, false) : model.research().closeProject(); }},
      {WorkspaceSelection::Kind::remoteLab, "Remote Lab", "Remote Lab is on", green,
       [&](bool on) { on ? world.host->start() : world.host->stop(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title.toStdString());
    const auto turn = [&](bool on) {
      c.turn(on);
      ui_test::settleWith(*world.app.world);
      EXPECT_EQ(navigator.indicatorShown(c.kind), on);
      EXPECT_EQ(description(c.title), on ? c.name : QString());
    };
    Row r = row(c.kind);
    EXPECT_FALSE(any(r, r.indicator, [&](const QColor& p) { return p != r.background; }));
    turn(true);
    r = row(c.kind);
    EXPECT_TRUE(any(r, r.indicator, c.tint));

    model.setSelection(WorkspaceSelection::of(c.kind));
    ui_test::settleWith(*world.app.world);
    r = row(c.kind);
    for (const QRect& box : {r.symbol, r.title, r.indicator}) EXPECT_TRUE(any(r, box, onHighlight(r)));
    EXPECT_FALSE(any(r, r.indicator, c.tint));
    turn(false);
    r = row(c.kind);
    EXPECT_FALSE(any(r, r.indicator, onHighlight(r)));
    EXPECT_FALSE(any(r, r.indicator, c.tint));
    model.setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::devices));
    ui_test::settleWith(*world.app.world);
  }
}

}  // namespace pollwick::remote_lab_view_test
