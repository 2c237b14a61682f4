#pragma once

// The Remote Lab pane: a vertical split of the form (the server switch and
// its status, this computer's name, addresses, port and key fingerprint,
// payload sharing, the pairing code with its QR code, the connected and
// paired iPads, incoming files and the permission levels) above the audit
// log. Everything it shows is the host model's; it keeps only the pairing
// whose removal waits for the user's answer.

#include <functional>
#include <optional>
#include <vector>

#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QWidget>

#include "pollwick/app_remote_host/remote_lab_model.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/signal.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTableView;
class QTimer;
class QVBoxLayout;

namespace pollwick::ui {

class Dialogs;
class IncomingFilesSection;
class QRCodeView;

// The audit table over the host's log, oldest entry first. An appended entry
// inserts its row and a trimmed one removes the first; only a change that
// is neither (a cleared or reloaded log) resets the model.
class RemoteAuditModel final : public QAbstractTableModel {
  Q_DECLARE_TR_FUNCTIONS(RemoteAuditModel)
 public:
  explicit RemoteAuditModel(const RemoteLabModel& host, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  void follow(const std::vector<AuditEntry>& entries);
  // The date with the time to the second, in the user's locale.
  static QString timeText(const Date& date);

  const RemoteLabModel& host_;
  std::vector<AuditEntry> rows_;  // what the rows show, oldest first
  std::vector<QString> times_;    // their "Time" cells, made once per row
  Connections watching_;
};

class RemoteLabView final : public QWidget {
  Q_DECLARE_TR_FUNCTIONS(RemoteLabView)
 public:
  RemoteLabView(RemoteLabModel& host, Dialogs& dialogs, QWidget* parent = nullptr);

  // The clock of the pairing code's countdown (tests set their own).
  void setClock(std::function<Date()> now);
  // The pairing whose removal waits for the user's answer.
  const std::optional<PinnedPeer>& removing() const { return removing_; }
  QSplitter* splitter() const { return splitter_; }
  IncomingFilesSection* incomingFiles() const { return incoming_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* buildServer(QWidget* parent);
  QWidget* buildThisComputer(QWidget* parent);
  QWidget* buildPairing(QWidget* parent);
  QWidget* buildPermissions(QWidget* parent);
  QWidget* buildAudit(QWidget* parent);
  void refreshSettings();
  void refreshPairing();
  void refreshCountdown();
  void rebuildRows();
  void rebuildConnected();
  void rebuildPaired();
  void refreshAuditHeader();
  void askRemoval(const PinnedPeer& peer);
  // A row's permission picker, setting the level of `fingerprint`.
  QComboBox* levelPicker(PermissionLevel current, const std::string& fingerprint, QWidget* row);

  RemoteLabModel& host_;
  Dialogs& dialogs_;
  std::function<Date()> now_ = &Date::now;
  std::optional<PinnedPeer> removing_;

  QSplitter* splitter_ = nullptr;
  QCheckBox* switch_ = nullptr;
  QWidget* statusDot_ = nullptr;
  QLabel* status_ = nullptr;
  QWidget* warningRow_ = nullptr;
  QLabel* warning_ = nullptr;
  QLineEdit* name_ = nullptr;
  QVBoxLayout* addresses_ = nullptr;
  QLineEdit* port_ = nullptr;
  QWidget* fingerprintRow_ = nullptr;
  QLabel* fingerprint_ = nullptr;
  QCheckBox* sharePayloads_ = nullptr;
  QPushButton* showCode_ = nullptr;
  QWidget* codeRow_ = nullptr;
  QLabel* code_ = nullptr;
  QLabel* countdown_ = nullptr;
  QLabel* instructions_ = nullptr;
  QRCodeView* qr_ = nullptr;
  QTimer* ticker_ = nullptr;
  QVBoxLayout* connectedRows_ = nullptr;
  QVBoxLayout* pairedRows_ = nullptr;
  QLabel* auditCount_ = nullptr;
  QPushButton* clearLog_ = nullptr;
  QTableView* auditTable_ = nullptr;
  RemoteAuditModel* auditModel_ = nullptr;
  IncomingFilesSection* incoming_ = nullptr;

  // What the rows were last built from.
  std::optional<std::vector<ConnectedClient>> shownClients_;
  std::optional<std::vector<PinnedPeer>> shownPaired_;
  bool shownOn_ = false;
  std::optional<PairingOffer> shownOffer_;
  int rowBuilds_ = 0;

 public:
  // How often a section of iPads' rows was built (tests check they are not
  // rebuilt for changes that don't touch them).
  int rowBuilds() const { return rowBuilds_; }
};

}  // namespace pollwick::ui
