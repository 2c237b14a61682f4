#pragma once

// The sheet that asks before a profile a client sent joins the library: the
// profile's name, what accepting it means (its commands arrive as
// Candidate, the sender's safety policy and classes are not taken), and
// every command it carries as the sender declared it. "Cancel" leaves the
// file waiting; "Accept" (Return) closes the sheet accepted.

#include <QCoreApplication>
#include <QDialog>

#include "pollwick/app_remote_host/incoming_files.hpp"

namespace pollwick::ui {

class ReceivedProfileSheet final : public QDialog {
  Q_DECLARE_TR_FUNCTIONS(ReceivedProfileSheet)
 public:
  static constexpr int width = 460;
  ReceivedProfileSheet(const IncomingRemoteFile& file, QWidget* parent);
};

}  // namespace pollwick::ui
