#include "pollwick/ui_remote_host/incoming_files_section.hpp"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include "pollwick/app_remote_host/incoming_files.hpp"
#include "pollwick/app_remote_host/remote_lab_pane_rules.hpp"
#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/core/byte_count_text.hpp"
#include "pollwick/ui_kit/elided_label.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"
#include "pollwick/ui_remote_host/received_profile_sheet.hpp"
#include "remote_lab_parts.hpp"

namespace pollwick::ui {

using namespace remote_lab_parts;
using namespace ::pollwick::remote_host;

IncomingFilesSection::IncomingFilesSection(RemoteLabModel& host, std::shared_ptr<ResearchProjects> research,
                                           QWidget* parent)
    : QWidget(parent), host_(host), research_(std::move(research)) {
  setObjectName(QStringLiteral("incomingFiles"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  Section s = section(incomingHeader, incomingFooter, this);
  layout->addWidget(s.widget);
  rows_ = s.rows;
  if (research_) {
    watch(this, {&host_.incoming, &research_->library, &research_->current, &research_->isReadOnly},
          [this] { rebuild(); });
  } else {
    watch(this, {&host_.incoming}, [this] { rebuild(); });
  }
  rebuild();
}

void IncomingFilesSection::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (research_) research_->reloadLibrary();
}

void IncomingFilesSection::rebuild() {
  clear(rows_);
  const auto& waiting = host_.incoming();
  if (waiting.empty()) {
    auto* none = label(paneText(noIncomingText), TextStyle::body, Colour::secondaryLabel, this);
    none->setObjectName(QStringLiteral("noIncoming"));
    rows_->addWidget(none);
    return;
  }
  const auto fallback = research_ ? defaultIncomingProject(*research_) : std::nullopt;
  for (const IncomingRemoteFile& file : waiting) rows_->addWidget(row(file, fallback));
}

QWidget* IncomingFilesSection::row(const IncomingRemoteFile& file,
                                   const std::optional<std::filesystem::path>& fallback) {
  auto* row = new QWidget(this);
  row->setObjectName(QStringLiteral("incomingRow"));
  auto* lines = new QVBoxLayout(row);
  lines->setContentsMargins(0, 4, 0, 4);
  lines->setSpacing(6);

  auto* top = new QHBoxLayout;
  top->setSpacing(6);
  auto* icon = new QLabel(row);
  icon->setPixmap(symbolPixmap(kindSymbol(file.kind), 14, colour(Colour::secondaryLabel, palette()),
                               devicePixelRatioF()));
  top->addWidget(icon, 0, Qt::AlignVCenter);
  // A long name gives way before the kind and the size.
  auto* name = new ElidedLabel(row, Qt::ElideRight);
  name->setTextFormat(Qt::PlainText);
  name->setFont(ui::font(TextStyle::headline));
  name->setFullText(qstr(file.name));
  name->setObjectName(QStringLiteral("incomingName"));
  top->addWidget(name, 0, Qt::AlignVCenter);
  auto* kind = label(paneText(title(file.kind)), TextStyle::caption, Colour::secondaryLabel, row);
  kind->setObjectName(QStringLiteral("incomingKind"));
  top->addWidget(kind, 0, Qt::AlignVCenter);
  top->addStretch(1);
  auto* size = label(qstr(decimalByteCountText(file.totalBytes())), TextStyle::caption, Colour::secondaryLabel, row);
  size->setObjectName(QStringLiteral("incomingSize"));
  size->setFont(monospacedFont(TextStyle::caption));
  top->addWidget(size, 0, Qt::AlignVCenter);
  lines->addLayout(top);

  const QLocale locale;
  const QDateTime received =
      QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(file.receivedAt.unixSeconds() * 1000.0));
  const QString time = locale.toString(received.time(), QLocale::ShortFormat);
  auto* from = wrapping(tr("From %1, %2. SHA-256 checked on this computer.").arg(qstr(file.from), time),
                        TextStyle::caption, Colour::secondaryLabel, row);
  from->setObjectName(QStringLiteral("incomingFrom"));
  lines->addWidget(from);
  // What accepting makes of it, when the file's own name isn't the one it
  // was sent as.
  if (!file.importName.empty() && file.importName != file.name) {
    auto* takes = wrapping(qstr(importNameText(file.importName)), TextStyle::caption, Colour::secondaryLabel, row);
    takes->setObjectName(QStringLiteral("incomingImportName"));
    lines->addWidget(takes);
  }
  if (!file.note.empty()) {
    auto* note = wrapping(qstr(file.note), TextStyle::caption, Colour::label, row);
    note->setObjectName(QStringLiteral("incomingNote"));
    lines->addWidget(note);
  }
  if (file.kind == RemoteFileKind::profile) {
    auto* notice = wrapping(paneText(profileNoticeText), TextStyle::caption, Colour::orange, row);
    notice->setObjectName(QStringLiteral("profileNotice"));
    lines->addWidget(notice);
  }

  auto* controls = new QHBoxLayout;
  controls->setSpacing(8);
  auto* accept = new QPushButton(paneText(acceptTitle), row);
  accept->setObjectName(QStringLiteral("acceptButton"));
  accept->setDefault(true);
  if (file.needsProject()) {
    auto* projectLabel = label(paneText(remote_host::projectLabel), TextStyle::body, Colour::label, row);
    controls->addWidget(projectLabel, 0, Qt::AlignVCenter);
    auto* picker = new QComboBox(row);
    picker->setObjectName(QStringLiteral("projectPicker"));
    picker->setAccessibleName(paneText(remote_host::projectLabel));
    picker->setMaximumWidth(320);
    picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    picker->setMinimumContentsLength(16);
    picker->addItem(paneText(chooseProjectText), QString());
    if (research_) {
      for (const ProjectListing& entry : research_->library()) {
        picker->addItem(qstr(entry.title), QString::fromStdString(entry.url.string()));
      }
    }
    const auto project = incomingProject(file, projectChoice_, fallback);
    // A project outside the library shows as no pick, and is still the one
    // Accept files the note into.
    const int shown = project ? picker->findData(QString::fromStdString(project->string())) : 0;
    picker->setCurrentIndex(shown < 0 ? 0 : shown);
    connect(picker, &QComboBox::currentIndexChanged, this, [this, picker, accept, file, fallback](int index) {
      const QString url = picker->itemData(index).toString();
      if (url.isEmpty()) {
        projectChoice_.erase(file.id);
      } else {
        projectChoice_[file.id] = std::filesystem::path(url.toStdString());
      }
      accept->setEnabled(canAccept(file, incomingProject(file, projectChoice_, fallback)));
    });
    controls->addWidget(picker, 1, Qt::AlignVCenter);
  }
  controls->addStretch(1);
  auto* decline = new QPushButton(paneText(declineTitle), row);
  decline->setObjectName(QStringLiteral("declineButton"));
  decline->setAutoDefault(false);
  connect(decline, &QPushButton::clicked, this, [this, file] { host_.declineIncoming(file); });
  controls->addWidget(decline, 0, Qt::AlignVCenter);
  accept->setEnabled(canAccept(file, incomingProject(file, projectChoice_, fallback)));
  connect(accept, &QPushButton::clicked, this, [this, file] {
    // A profile is accepted only once the user has seen what it carries.
    if (file.kind == RemoteFileKind::profile) {
      auto* sheet = new ReceivedProfileSheet(file, window());
      sheet->setAttribute(Qt::WA_DeleteOnClose);
      RemoteLabModel* host = &host_;
      connect(sheet, &QDialog::accepted, this, [host, file] { host->acceptIncoming(file, std::nullopt); });
      sheet->open();
      return;
    }
    const auto fallbackNow = research_ ? defaultIncomingProject(*research_) : std::nullopt;
    host_.acceptIncoming(file, incomingProject(file, projectChoice_, fallbackNow));
  });
  controls->addWidget(accept, 0, Qt::AlignVCenter);
  lines->addLayout(controls);
  return row;
}

}  // namespace pollwick::ui
