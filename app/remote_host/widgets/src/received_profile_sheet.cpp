#include "pollwick/ui_remote_host/received_profile_sheet.hpp"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "pollwick/app_remote_host/remote_lab_pane_rules.hpp"
#include "pollwick/core/visible_text.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "remote_lab_parts.hpp"

namespace pollwick::ui {

using namespace remote_lab_parts;

ReceivedProfileSheet::ReceivedProfileSheet(const IncomingRemoteFile& file, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("receivedProfileSheet"));
  setWindowModality(Qt::WindowModal);
  setFixedWidth(width);
  auto* rows = new QVBoxLayout(this);
  rows->setContentsMargins(20, 20, 20, 20);
  rows->setSpacing(12);

  // The client's own words are shown visible, whatever they hold; the
  // title names the profile as the library will.
  const std::string importName = file.importName.empty() ? file.name : file.importName;
  auto* heading = wrapping(qstr(::pollwick::remote_host::receivedProfileTitle(visibleText(importName))),
                           TextStyle::headline, Colour::label, this);
  heading->setObjectName(QStringLiteral("receivedProfileTitle"));
  rows->addWidget(heading);
  if (importName != file.name) {
    auto* sent = wrapping(qstr(::pollwick::remote_host::sentAsText(visibleText(file.name))), TextStyle::body,
                          Colour::secondaryLabel, this);
    sent->setObjectName(QStringLiteral("receivedProfileSentAs"));
    rows->addWidget(sent);
  }
  auto* intro = wrapping(qstr(::pollwick::remote_host::receivedProfileIntro(file.commands.size())), TextStyle::body,
                         Colour::secondaryLabel, this);
  intro->setObjectName(QStringLiteral("receivedProfileIntro"));
  rows->addWidget(intro);

  if (!file.commands.empty()) {
    auto* list = new QListWidget(this);
    list->setObjectName(QStringLiteral("receivedCommands"));
    list->setAccessibleName(tr("Commands"));
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFont(ui::font(TextStyle::caption));
    for (const ReceivedCommand& command : file.commands) {
      ReceivedCommand shown = command;
      shown.name = visibleText(command.name);
      list->addItem(qstr(::pollwick::remote_host::receivedCommandLine(shown)));
    }
    list->setMinimumHeight(120);
    rows->addWidget(list, 1);
  }

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(paneText(::pollwick::remote_host::cancelTitle), this);
  cancel->setObjectName(QStringLiteral("receivedProfileCancel"));
  cancel->setAutoDefault(false);
  auto* accept = new QPushButton(paneText(::pollwick::remote_host::acceptTitle), this);
  accept->setObjectName(QStringLiteral("receivedProfileAccept"));
  accept->setDefault(true);
  buttons->addWidget(cancel, 0, Qt::AlignVCenter);
  buttons->addWidget(accept, 0, Qt::AlignVCenter);
  rows->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(accept, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace pollwick::ui
