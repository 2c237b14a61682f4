#include "pollwick/ui_remote_host/remote_lab_view.hpp"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "pollwick/app_remote_host/remote_lab_pane_rules.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/app_remote_host/remote_lab_texts.hpp"
#include "pollwick/remote_wire/handshake_crypto.hpp"
#include "pollwick/ui_kit/content_width_scroll.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"
#include "pollwick/ui_remote_host/incoming_files_section.hpp"
#include "pollwick/ui_remote_host/qr_code_view.hpp"
#include "remote_lab_parts.hpp"

namespace pollwick::ui {

namespace remote_lab_parts {

using namespace ::pollwick::remote_host;

QString paneText(std::string_view key) {
  return QCoreApplication::translate("RemoteLabView", std::string(key).c_str());
}

QDateTime dateTime(const Date& date) {
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date.unixSeconds() * 1000.0));
}

// The time of day with seconds, in the user's locale, without a zone.
QString timeWithSeconds(const Date& date, const QLocale& locale) {
  QString format = locale.timeFormat(QLocale::LongFormat);
  format.remove(QLatin1Char('t'));
  return locale.toString(dateTime(date).time(), format.trimmed());
}

Colour statusColour(StatusTint tint) {
  switch (tint) {
    case StatusTint::green: return Colour::green;
    case StatusTint::red: return Colour::red;
    case StatusTint::yellow: return Colour::yellow;
    case StatusTint::secondary: break;
  }
  return Colour::secondaryLabel;
}

Colour auditColour(AuditTint tint) {
  switch (tint) {
    case AuditTint::green: return Colour::green;
    case AuditTint::orange: return Colour::orange;
    case AuditTint::red: return Colour::red;
    case AuditTint::secondary: break;
  }
  return Colour::secondaryLabel;
}

// Sets a text colour that changes with the state: taken from the parent's
// palette, since roles such as the secondary one are made from the text
// colour the label itself may already have been given.
void retint(QWidget* widget, Colour role) {
  const QPalette base = widget->parentWidget() ? widget->parentWidget()->palette() : QPalette();
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour(role, base));
  palette.setColor(QPalette::Text, colour(role, base));
  widget->setPalette(palette);
}

PlainLabel* label(const QString& text, TextStyle style, Colour tint, QWidget* parent) {
  auto* l = new PlainLabel(text, parent);
  l->setFont(font(style));
  if (tint != Colour::label) setTextColour(l, tint);
  return l;
}

PlainLabel* wrapping(const QString& text, TextStyle style, Colour tint, QWidget* parent) {
  auto* l = label(text, style, tint, parent);
  l->setWordWrap(true);
  return l;
}

void selectable(QLabel* l) {
  l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  l->setFocusPolicy(Qt::StrongFocus);
}

// The status circle: painted, and nothing for a screen reader (the text
// beside it says the same).
class StatusDot final : public QWidget {
 public:
  explicit StatusDot(QWidget* parent) : QWidget(parent) {
    setFixedSize(8, 8);
    setFocusPolicy(Qt::NoFocus);
  }
  void setTint(Colour tint) {
    tint_ = tint;
    update();
  }
  Colour tint() const { return tint_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour(tint_, palette()));
    painter.drawEllipse(QRectF(rect()));
  }

 private:
  Colour tint_ = Colour::secondaryLabel;
};

Section section(std::string_view header, std::string_view footer, QWidget* parent) {
  auto* widget = new QWidget(parent);
  auto* outer = new QVBoxLayout(widget);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(4);
  outer->addWidget(label(paneText(header), TextStyle::headline, Colour::label, widget));
  auto* box = new QFrame(widget);
  box->setFrameShape(QFrame::StyledPanel);
  auto* rows = new QVBoxLayout(box);
  rows->setContentsMargins(10, 8, 10, 8);
  rows->setSpacing(8);
  outer->addWidget(box);
  if (!footer.empty()) outer->addWidget(wrapping(paneText(footer), TextStyle::callout, Colour::secondaryLabel, widget));
  return {widget, rows};
}

// A labelled row: the label on the leading side, the content trailing.
QWidget* formRow(std::string_view title, QWidget* content, QWidget* parent, Qt::Alignment align = Qt::AlignVCenter) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* l = label(paneText(title), TextStyle::body, Colour::label, row);
  layout->addWidget(l, 0, align);
  layout->addStretch(1);
  layout->addWidget(content, 0, align);
  content->setParent(row);
  return row;
}

QComboBox* permissionPicker(PermissionLevel current, QWidget* parent) {
  auto* picker = new QComboBox(parent);
  picker->setObjectName(QStringLiteral("permissionPicker"));
  picker->setAccessibleName(paneText(permissionPickerLabel));
  picker->setFixedWidth(230);
  for (const PermissionLevel level : allPermissionLevels()) {
    picker->addItem(paneText(permissionTitle(level)), static_cast<int>(rawValue(level)));
  }
  picker->setCurrentIndex(static_cast<int>(rawValue(current)));
  return picker;
}

// The stack of a row's lines, 2 points apart.
QVBoxLayout* lineStack(QHBoxLayout* row) {
  auto* lines = new QVBoxLayout;
  lines->setSpacing(2);
  row->addLayout(lines);
  return lines;
}

// An iPad's row: its name (object `nameObject`) at the top of the line
// stack on the leading side; the caller adds the rest.
struct IPadRow {
  QWidget* row;
  QHBoxLayout* layout;
  QVBoxLayout* lines;
};
IPadRow iPadRow(const char* rowObject, const QString& name, const char* nameObject, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(QString::fromLatin1(rowObject));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  QVBoxLayout* lines = lineStack(layout);
  auto* title = label(name, TextStyle::body, Colour::label, row);
  title->setObjectName(QString::fromLatin1(nameObject));
  lines->addWidget(title);
  return {row, layout, lines};
}

void clear(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
}

// Keeps the audit table's columns between their minimum and ideal widths:
// the ideal ones while the Detail column keeps room, narrower (each in
// proportion to what it can give) as the table narrows.
class AuditColumnFitter final : public QObject {
 public:
  // A child of the viewport, which the table owns: gone with it.
  AuditColumnFitter(QTableView* table, int timeIdeal)
      : QObject(table->viewport()), table_(table), viewport_(table->viewport()) {
    for (std::size_t c = 0; c + 1 < auditColumnCount; ++c) {
      ColumnWidth width = auditColumnWidth(static_cast<AuditColumn>(c));
      // The time is never cut.
      if (c == 0) width.minimum = width.ideal = timeIdeal;
      widths_.push_back(width);
    }
    viewport_->installEventFilter(this);
    fit();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize && watched == viewport_) fit();
    return false;
  }

 private:
  static constexpr int detailRoom = 200;
  void fit() {
    int ideal = 0;
    int slack = 0;
    for (const ColumnWidth& w : widths_) {
      ideal += w.ideal;
      slack += w.ideal - w.minimum;
    }
    const int deficit = std::clamp(ideal + detailRoom - viewport_->width(), 0, slack);
    for (std::size_t c = 0; c < widths_.size(); ++c) {
      const ColumnWidth& w = widths_[c];
      const int give = slack > 0 ? deficit * (w.ideal - w.minimum) / slack : 0;
      table_->setColumnWidth(static_cast<int>(c), w.ideal - give);
    }
  }

  QTableView* table_;
  QWidget* viewport_;
  std::vector<ColumnWidth> widths_;
};

}  // namespace remote_lab_parts

using namespace remote_lab_parts;

// ---- The audit table ----

QString RemoteAuditModel::timeText(const Date& date) {
  const QLocale locale;
  return locale.toString(dateTime(date).date(), QLocale::ShortFormat) + QLatin1Char(' ') +
         timeWithSeconds(date, locale);
}

RemoteAuditModel::RemoteAuditModel(const RemoteLabModel& host, QObject* parent)
    : QAbstractTableModel(parent), host_(host), rows_(host.audit()) {
  for (const AuditEntry& entry : rows_) times_.push_back(timeText(entry.date));
  watching_.add(host_.audit.observe([this](const std::vector<AuditEntry>& entries) { follow(entries); }));
}

void RemoteAuditModel::follow(const std::vector<AuditEntry>& entries) {
  // The common changes: entries appended at the end, the oldest trimmed, an
  // entry replaced in place (a refusal counted again). Rows are matched by
  // id; anything else resets.
  std::size_t trimmed = 0;
  if (!entries.empty()) {
    while (trimmed < rows_.size() && rows_[trimmed].id != entries.front().id) ++trimmed;
  }
  bool follows = !entries.empty() && (rows_.empty() || trimmed < rows_.size());
  const std::size_t kept = follows ? rows_.size() - trimmed : 0;
  follows = follows && kept <= entries.size();
  for (std::size_t i = 0; follows && i < kept; ++i) follows = rows_[trimmed + i].id == entries[i].id;
  if (!follows) {
    beginResetModel();
    rows_ = entries;
    times_.clear();
    for (const AuditEntry& entry : rows_) times_.push_back(timeText(entry.date));
    endResetModel();
    return;
  }
  if (trimmed > 0) {
    beginRemoveRows({}, 0, static_cast<int>(trimmed) - 1);
    rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(trimmed));
    times_.erase(times_.begin(), times_.begin() + static_cast<std::ptrdiff_t>(trimmed));
    endRemoveRows();
  }
  if (entries.size() > kept) {
    beginInsertRows({}, static_cast<int>(kept), static_cast<int>(entries.size()) - 1);
    rows_.insert(rows_.end(), entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
    for (std::size_t i = kept; i < entries.size(); ++i) times_.push_back(timeText(entries[i].date));
    endInsertRows();
    return;
  }
  // Same rows: those replaced in place are redrawn.
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i] == entries[i]) continue;
    rows_[i] = entries[i];
    times_[i] = timeText(rows_[i].date);
    Q_EMIT dataChanged(index(static_cast<int>(i), 0), index(static_cast<int>(i), columnCount() - 1));
  }
}

int RemoteAuditModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RemoteAuditModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(auditColumnCount);
}

QVariant RemoteAuditModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
  const AuditEntry& entry = rows_[static_cast<std::size_t>(index.row())];
  const auto column = static_cast<AuditColumn>(index.column());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: {
      if (column == AuditColumn::time) return times_[static_cast<std::size_t>(index.row())];
      const AuditCells cells = auditCells(entry);
      switch (column) {
        case AuditColumn::client: return qstr(cells.client);
        case AuditColumn::request:
          return QCoreApplication::translate("RemoteLabView", cells.request.c_str());
        case AuditColumn::permission:
          return entry.granted ? paneText(cells.permission) : qstr(cells.permission);
        case AuditColumn::result: return paneText(cells.result);
        case AuditColumn::detail: return qstr(cells.detail);
        case AuditColumn::time: break;
      }
      return {};
    }
    case Qt::ForegroundRole:
      if (column == AuditColumn::result) return colour(auditColour(auditCells(entry).resultTint));
      if (column == AuditColumn::detail) return colour(Colour::secondaryLabel);
      return {};
    case Qt::FontRole:
      if (column == AuditColumn::time) return monospacedFont(TextStyle::body);
      return {};
    case Qt::ToolTipRole:
      if (column == AuditColumn::detail && !entry.detail.empty()) return plainToolTipText(qstr(entry.detail));
      return {};
    default: return {};
  }
}

QVariant RemoteAuditModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount()) return {};
  return paneText(auditColumnTitle(static_cast<AuditColumn>(section)));
}

Qt::ItemFlags RemoteAuditModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

// ---- The pane ----

RemoteLabView::RemoteLabView(RemoteLabModel& host, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), host_(host), dialogs_(dialogs) {
  setObjectName(QStringLiteral("remoteLabView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  splitter_ = new QSplitter(Qt::Vertical, this);
  splitter_->setObjectName(QStringLiteral("remoteLabSplit"));
  splitter_->setChildrenCollapsible(false);
  layout->addWidget(splitter_);

  // It asks for its form's least width: the window's inspector column steps
  // aside before the form would scroll sideways.
  auto* scroll = new ContentWidthScroll(splitter_);
  scroll->setObjectName(QStringLiteral("remoteLabForm"));
  scroll->setAccessibleName(tr("Remote Lab"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // The form and the audit log fit the pane's least height together, so
  // in the smallest window the form scrolls inside itself and the pane's
  // area never scrolls around it as well.
  scroll->setMinimumHeight(100);
  auto* form = new QWidget(scroll);
  auto* sections = new QVBoxLayout(form);
  sections->setContentsMargins(20, 16, 20, 16);
  sections->setSpacing(18);
  sections->addWidget(buildServer(form));
  sections->addWidget(buildThisComputer(form));
  sections->addWidget(buildPairing(form));

  Section connected = section(connectedHeader, {}, form);
  connectedRows_ = connected.rows;
  sections->addWidget(connected.widget);
  const auto application = host_.app();
  incoming_ = new IncomingFilesSection(host_, application ? application->researchPointer() : nullptr, form);
  sections->addWidget(incoming_);
  Section paired = section(pairedHeader, {}, form);
  pairedRows_ = paired.rows;
  sections->addWidget(paired.widget);
  sections->addWidget(buildPermissions(form));
  sections->addStretch(1);
  scroll->setWidget(form);

  QWidget* audit = buildAudit(splitter_);
  splitter_->addWidget(scroll);
  splitter_->addWidget(audit);
  splitter_->setStretchFactor(0, 1);
  splitter_->setStretchFactor(1, 0);
  splitter_->setSizes({560, 200});

  watch(this, {&host_.isOn, &host_.state, &host_.lastError, &host_.fingerprint, &host_.computerName(),
               &host_.portText(), &host_.sharePayloads()},
        [this] { refreshSettings(); });
  watch(this, {&host_.pairing, &host_.state, &host_.fingerprint}, [this] { refreshPairing(); });
  watch(this, {&host_.clients, &host_.paired, &host_.isOn}, [this] { rebuildRows(); });
  watch(this, {&host_.audit}, [this] { refreshAuditHeader(); });
  refreshSettings();
  refreshPairing();
  rebuildRows();
  refreshAuditHeader();
}

void RemoteLabView::setClock(std::function<Date()> now) {
  now_ = std::move(now);
  refreshCountdown();
}

void RemoteLabView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  host_.reloadPaired();
}

QWidget* RemoteLabView::buildServer(QWidget* parent) {
  Section s = section(serverHeader, serverFooter, parent);
  switch_ = new QCheckBox(paneText(serverSwitchTitle), s.widget);
  switch_->setObjectName(QStringLiteral("serverSwitch"));
  // The switch asks the model and then shows what it holds: a start that
  // fails springs back.
  connect(switch_, &QCheckBox::clicked, this, [this](bool on) {
    if (on) {
      host_.start();
    } else {
      host_.stop();
    }
    const QSignalBlocker quiet(switch_);
    switch_->setChecked(host_.isOn());
    refreshSettings();
  });
  s.rows->addWidget(switch_);

  auto* status = new QWidget(s.widget);
  auto* statusLayout = new QHBoxLayout(status);
  statusLayout->setContentsMargins(0, 0, 0, 0);
  statusLayout->setSpacing(6);
  auto* dot = new StatusDot(status);
  dot->setObjectName(QStringLiteral("statusDot"));
  statusDot_ = dot;
  status_ = label({}, TextStyle::body, Colour::label, status);
  status_->setObjectName(QStringLiteral("serverStatus"));
  statusLayout->addWidget(dot, 0, Qt::AlignVCenter);
  statusLayout->addWidget(status_, 0, Qt::AlignVCenter);
  s.rows->addWidget(formRow(serverStatusLabel, status, s.widget));

  warningRow_ = new QWidget(s.widget);
  warningRow_->setObjectName(QStringLiteral("warningRow"));
  auto* warningLayout = new QHBoxLayout(warningRow_);
  warningLayout->setContentsMargins(0, 0, 0, 0);
  warningLayout->setSpacing(6);
  auto* symbol = new QLabel(warningRow_);
  symbol->setPixmap(symbolPixmap("exclamationmark.triangle.fill", 14, colour(Colour::orange, palette()),
                                 devicePixelRatioF()));
  warningLayout->addWidget(symbol, 0, Qt::AlignTop);
  warning_ = wrapping({}, TextStyle::body, Colour::label, warningRow_);
  warning_->setObjectName(QStringLiteral("warningText"));
  warningLayout->addWidget(warning_, 1);
  s.rows->addWidget(warningRow_);
  return s.widget;
}

QWidget* RemoteLabView::buildThisComputer(QWidget* parent) {
  Section s = section(thisComputerHeader, {}, parent);
  name_ = new QLineEdit(s.widget);
  name_->setObjectName(QStringLiteral("computerName"));
  name_->setAccessibleName(paneText(computerNameLabel));
  name_->setMaximumWidth(260);
  name_->setMinimumWidth(200);
  connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) { host_.setComputerName(text.toStdString()); });
  s.rows->addWidget(formRow(computerNameLabel, name_, s.widget));

  auto* addresses = new QWidget(s.widget);
  addresses->setObjectName(QStringLiteral("addressLines"));
  addresses_ = new QVBoxLayout(addresses);
  addresses_->setContentsMargins(0, 0, 0, 0);
  addresses_->setSpacing(2);
  s.rows->addWidget(formRow(localAddressLabel, addresses, s.widget, Qt::AlignTop));

  port_ = new QLineEdit(s.widget);
  port_->setObjectName(QStringLiteral("portField"));
  port_->setAccessibleName(paneText(portLabel));
  port_->setFixedWidth(100);
  port_->setFont(monospacedFont(TextStyle::body));
  port_->setPlaceholderText(paneText(portPlaceholder));
  connect(port_, &QLineEdit::textEdited, this, [this](const QString& text) { host_.setPortText(text.toStdString()); });
  s.rows->addWidget(formRow(portLabel, port_, s.widget));

  fingerprint_ = label({}, TextStyle::body, Colour::label, s.widget);
  fingerprint_->setObjectName(QStringLiteral("fingerprintText"));
  fingerprint_->setFont(monospacedFont(TextStyle::body));
  selectable(fingerprint_);
  fingerprintRow_ = formRow(keyFingerprintLabel, fingerprint_, s.widget);
  fingerprintRow_->setObjectName(QStringLiteral("fingerprintRow"));
  s.rows->addWidget(fingerprintRow_);

  sharePayloads_ = new QCheckBox(paneText(sendPayloadTitle), s.widget);
  sharePayloads_->setObjectName(QStringLiteral("sendPayloads"));
  connect(sharePayloads_, &QCheckBox::toggled, this, [this](bool on) { host_.setSharePayloads(on); });
  s.rows->addWidget(sharePayloads_);
  auto* explanation = wrapping(paneText(sendPayloadExplanation), TextStyle::callout, Colour::secondaryLabel, s.widget);
  explanation->setContentsMargins(22, 0, 0, 0);
  s.rows->addWidget(explanation);
  return s.widget;
}

QWidget* RemoteLabView::buildPairing(QWidget* parent) {
  Section s = section(pairingHeader, pairingFooter, parent);
  showCode_ = new QPushButton(paneText(showPairingCodeTitle), s.widget);
  showCode_->setObjectName(QStringLiteral("showPairingCode"));
  // The code comes back as the server's event; nothing waits for it here.
  connect(showCode_, &QPushButton::clicked, this, [this] { host_.requestPairingCode(); });
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addWidget(showCode_);
  buttonRow->addStretch(1);
  s.rows->addLayout(buttonRow);

  codeRow_ = new QWidget(s.widget);
  codeRow_->setObjectName(QStringLiteral("codeRow"));
  auto* row = new QHBoxLayout(codeRow_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(24);
  auto* column = new QVBoxLayout;
  column->setSpacing(8);
  code_ = new QLabel(codeRow_);
  code_->setObjectName(QStringLiteral("pairingCode"));
  code_->setTextFormat(Qt::PlainText);
  QFont big = monospacedFont(40);
  big.setWeight(QFont::DemiBold);
  code_->setFont(big);
  selectable(code_);
  column->addWidget(code_);
  countdown_ = label({}, TextStyle::body, Colour::secondaryLabel, codeRow_);
  countdown_->setObjectName(QStringLiteral("countdown"));
  countdown_->setFont(monospacedFont(TextStyle::body));
  column->addWidget(countdown_);
  instructions_ = wrapping(paneText(pairingInstructions), TextStyle::callout, Colour::secondaryLabel, codeRow_);
  instructions_->setObjectName(QStringLiteral("pairingInstructions"));
  column->addWidget(instructions_);
  auto* cancel = new QPushButton(paneText(cancelCodeTitle), codeRow_);
  cancel->setObjectName(QStringLiteral("cancelCode"));
  connect(cancel, &QPushButton::clicked, this, [this] { host_.cancelPairingCode(); });
  auto* cancelRow = new QHBoxLayout;
  cancelRow->addWidget(cancel);
  cancelRow->addStretch(1);
  column->addLayout(cancelRow);
  column->addStretch(1);
  row->addLayout(column, 1);
  qr_ = new QRCodeView(codeRow_);
  row->addWidget(qr_, 0, Qt::AlignTop);
  s.rows->addWidget(codeRow_);

  // The countdown alone is redrawn every second.
  ticker_ = new QTimer(this);
  ticker_->setInterval(1000);
  connect(ticker_, &QTimer::timeout, this, [this] { refreshCountdown(); });
  return s.widget;
}

QWidget* RemoteLabView::buildPermissions(QWidget* parent) {
  Section s = section(permissionsHeader, permissionsFooter, parent);
  for (const PermissionLevel level : allPermissionLevels()) {
    auto* stack = new QVBoxLayout;
    stack->setSpacing(2);
    auto* title = label(paneText(permissionTitle(level)), TextStyle::body, Colour::label, s.widget);
    QFont medium = title->font();
    medium.setWeight(QFont::Medium);
    title->setFont(medium);
    stack->addWidget(title);
    stack->addWidget(wrapping(paneText(permissionExplanation(level)), TextStyle::callout, Colour::secondaryLabel, s.widget));
    s.rows->addLayout(stack);
  }
  return s.widget;
}

QWidget* RemoteLabView::buildAudit(QWidget* parent) {
  auto* area = new QWidget(parent);
  area->setObjectName(QStringLiteral("auditArea"));
  area->setMinimumHeight(150);
  auto* stack = new QVBoxLayout(area);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(12, 6, 12, 6);
  header->setSpacing(8);
  header->addWidget(label(paneText(auditHeader), TextStyle::headline, Colour::label, area), 0, Qt::AlignVCenter);
  auditCount_ = label({}, TextStyle::body, Colour::secondaryLabel, area);
  auditCount_->setObjectName(QStringLiteral("auditCount"));
  header->addWidget(auditCount_, 0, Qt::AlignVCenter);
  header->addStretch(1);
  clearLog_ = new QPushButton(paneText(clearLogTitle), area);
  clearLog_->setObjectName(QStringLiteral("clearLog"));
  connect(clearLog_, &QPushButton::clicked, this, [this] { host_.clearAudit(); });
  header->addWidget(clearLog_, 0, Qt::AlignVCenter);
  stack->addLayout(header);

  auditModel_ = new RemoteAuditModel(host_, this);
  auditTable_ = new QTableView(area);
  auditTable_->setObjectName(QStringLiteral("auditTable"));
  auditTable_->setAccessibleName(paneText(auditHeader));
  auditTable_->setModel(auditModel_);
  auditTable_->setAlternatingRowColors(true);
  auditTable_->setSelectionMode(QAbstractItemView::NoSelection);
  auditTable_->setSortingEnabled(false);
  auditTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Nothing to select: Tab leaves the table.
  auditTable_->setTabKeyNavigation(false);
  auditTable_->setWordWrap(false);
  auditTable_->verticalHeader()->hide();
  auditTable_->verticalHeader()->setAccessibleName(QStringLiteral("Rows"));
  auditTable_->setCornerButtonEnabled(false);
  for (auto* button : auditTable_->findChildren<QAbstractButton*>()) {
    if (button->parent() == auditTable_) button->setAccessibleName(QStringLiteral("Select All"));
  }
  auditTable_->verticalHeader()->setDefaultSectionSize(22);
  auditTable_->horizontalHeader()->setAccessibleName(QStringLiteral("Columns"));
  auditTable_->horizontalHeader()->setStretchLastSection(true);
  auditTable_->horizontalHeader()->setSectionsClickable(false);
  // The time column fits the locale's date and time, whatever their length.
  const QDateTime sample(QDate(2026, 12, 28), QTime(23, 58, 58));
  const QLocale locale;
  const QString widest = locale.toString(sample.date(), QLocale::ShortFormat) + QStringLiteral(" ") +
                         timeWithSeconds(Date::fromUnixSeconds(static_cast<double>(sample.toSecsSinceEpoch())), locale);
  const int timeWidth = QFontMetrics(monospacedFont(TextStyle::body)).horizontalAdvance(widest) + 16;
  new AuditColumnFitter(auditTable_, std::max(auditColumnWidth(AuditColumn::time).ideal, timeWidth));
  auditTable_->horizontalHeader()->setMinimumSectionSize(auditColumnWidth(AuditColumn::result).minimum);
  stack->addWidget(auditTable_, 1);
  return area;
}

void RemoteLabView::refreshSettings() {
  {
    const QSignalBlocker quiet(switch_);
    switch_->setChecked(host_.isOn());
  }
  const RemoteLabServerState& state = host_.state();
  const ServerStatus status = serverStatus(state);
  static_cast<StatusDot*>(statusDot_)->setTint(statusColour(status.tint));
  // "On, listening on port " is the key; the port follows it.
  status_->setText(qstr(status.text));
  retint(status_, status.tint == StatusTint::secondary ? Colour::secondaryLabel : Colour::label);
  warningRow_->setVisible(host_.lastError().has_value());
  // As stored, not looked up.
  warning_->setText(qstr(host_.lastError().value_or(std::string())));

  const QString name = qstr(host_.computerName()());
  if (name_->text() != name) name_->setText(name);
  name_->setEnabled(!host_.isOn());
  const QString port = qstr(host_.portText()());
  if (port_->text() != port) port_->setText(port);
  port_->setEnabled(!host_.isOn());
  {
    const QSignalBlocker quiet(sharePayloads_);
    sharePayloads_->setChecked(host_.sharePayloads()());
  }
  fingerprintRow_->setVisible(host_.fingerprint().has_value());
  fingerprint_->setText(qstr(KeyFingerprint::display(host_.fingerprint().value_or(std::string()))));

  // The addresses are asked anew at each refresh, never at each paint.
  clear(addresses_);
  const auto lines = addressLines(host_.localAddresses(), state);
  QWidget* holder = addresses_->parentWidget();
  if (lines.empty()) {
    auto* none = label(paneText(noLocalAddressText), TextStyle::body, Colour::secondaryLabel, holder);
    none->setObjectName(QStringLiteral("noAddress"));
    addresses_->addWidget(none, 0, Qt::AlignRight);
  }
  for (const AddressLine& line : lines) {
    auto* row = new QWidget(holder);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(6);
    auto* address = label(qstr(line.address), TextStyle::body, Colour::label, row);
    address->setObjectName(QStringLiteral("address"));
    address->setFont(monospacedFont(TextStyle::body));
    selectable(address);
    rowLayout->addWidget(address);
    rowLayout->addWidget(label(qstr(line.interface), TextStyle::body, Colour::secondaryLabel, row));
    addresses_->addWidget(row, 0, Qt::AlignRight);
  }
}

void RemoteLabView::refreshPairing() {
  const auto& offer = host_.pairing();
  // The button asked for the code: the keyboard goes on to the code.
  const bool asked = offer && showCode_->hasFocus();
  codeRow_->setVisible(offer.has_value());
  if (asked) code_->setFocus(Qt::OtherFocusReason);
  showCode_->setVisible(!offer);
  showCode_->setEnabled(host_.state().isRunning());
  if (offer) {
    if (offer != shownOffer_) {
      code_->setText(qstr(codeDisplay(offer->code)));
      code_->setAccessibleName(qstr(codeAccessibleName(offer->code)));
    }
    // The QR code follows the invitation: gone while the server is not
    // running or the computer has no address.
    const auto invitation = host_.invitation();
    qr_->setVisible(invitation.has_value());
    qr_->setText(invitation ? qstr(invitation->url()) : QString());
    instructions_->setText(paneText(invitation ? pairingInstructions : pairingInstructionsWithoutQR));
    if (!ticker_->isActive()) ticker_->start();
  } else {
    code_->clear();
    code_->setAccessibleName({});
    qr_->setText({});
    ticker_->stop();
  }
  shownOffer_ = offer;
  refreshCountdown();
}

void RemoteLabView::refreshCountdown() {
  const auto& offer = host_.pairing();
  if (!offer) return;
  const Countdown left = countdown(offer->expiresAt.sinceReferenceDate - now_().sinceReferenceDate);
  countdown_->setText(paneText(left.text));
  retint(countdown_, left.expired ? Colour::red : Colour::secondaryLabel);
}

void RemoteLabView::rebuildRows() {
  // Only a change of what a section's rows show builds them again, and only
  // that section's.
  const bool connectedChanged = !shownClients_ || *shownClients_ != host_.clients() || shownOn_ != host_.isOn();
  const bool pairedChanged = !shownPaired_ || *shownPaired_ != host_.paired();
  if (connectedChanged) rebuildConnected();
  if (pairedChanged) rebuildPaired();
}

void RemoteLabView::rebuildConnected() {
  ++rowBuilds_;
  shownClients_ = host_.clients();
  shownOn_ = host_.isOn();
  const QLocale locale;
  clear(connectedRows_);
  QWidget* connectedBox = connectedRows_->parentWidget();
  if (shownClients_->empty()) {
    auto* empty = label(paneText(shownOn_ ? noClientText : remoteLabOffText), TextStyle::body, Colour::secondaryLabel,
                        connectedBox);
    empty->setObjectName(QStringLiteral("connectedEmpty"));
    connectedRows_->addWidget(empty);
  }
  for (const ConnectedClient& client : *shownClients_) {
    const auto [row, layout, lines] = iPadRow("connectedRow", qstr(client.name), "clientName", connectedBox);
    const QString time = locale.toString(dateTime(client.connectedAt).time(), QLocale::ShortFormat);
    auto* detail = label(qstr(connectedDetailText(client.address, time.toStdString())), TextStyle::caption,
                         Colour::secondaryLabel, row);
    detail->setObjectName(QStringLiteral("clientDetail"));
    lines->addWidget(detail);
    if (client.droppedEvents > 0) {
      auto* dropped = label(qstr(droppedEventsText(client.droppedEvents)), TextStyle::caption, Colour::orange, row);
      dropped->setObjectName(QStringLiteral("droppedEvents"));
      lines->addWidget(dropped);
    }
    layout->addStretch(1);
    layout->addWidget(levelPicker(client.permission, client.fingerprint, row), 0, Qt::AlignVCenter);
    auto* disconnect = new QPushButton(paneText(disconnectTitle), row);
    disconnect->setObjectName(QStringLiteral("disconnect"));
    connect(disconnect, &QPushButton::clicked, this, [this, id = client.id] { host_.disconnectClient(id); });
    layout->addWidget(disconnect, 0, Qt::AlignVCenter);
    connectedRows_->addWidget(row);
  }
}

void RemoteLabView::rebuildPaired() {
  ++rowBuilds_;
  shownPaired_ = host_.paired();
  const QLocale locale;
  clear(pairedRows_);
  QWidget* pairedBox = pairedRows_->parentWidget();
  if (shownPaired_->empty()) {
    auto* empty = label(paneText(noPairedText), TextStyle::body, Colour::secondaryLabel, pairedBox);
    empty->setObjectName(QStringLiteral("pairedEmpty"));
    pairedRows_->addWidget(empty);
  }
  for (const PinnedPeer& peer : *shownPaired_) {
    const auto [row, layout, lines] = iPadRow("pairedRow", qstr(peer.name), "peerName", pairedBox);
    const QString date = abbreviatedDateTimeText(peer.pairedAt, locale);
    // The key's groups wrap, so the row fits the smallest window.
    auto* detail = wrapping(qstr(pairedDetailText(peer.fingerprint, date.toStdString())), TextStyle::caption,
                            Colour::secondaryLabel, row);
    detail->setObjectName(QStringLiteral("peerDetail"));
    detail->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    lines->addWidget(detail);
    layout->addStretch(1);
    layout->addWidget(levelPicker(peer.permission, peer.fingerprint, row), 0, Qt::AlignVCenter);
    auto* remove = new QPushButton(paneText(removePairingTitle), row);
    remove->setObjectName(QStringLiteral("removePairing"));
    connect(remove, &QPushButton::clicked, this, [this, peer] { askRemoval(peer); });
    layout->addWidget(remove, 0, Qt::AlignVCenter);
    pairedRows_->addWidget(row);
  }
}

QComboBox* RemoteLabView::levelPicker(PermissionLevel current, const std::string& fingerprint, QWidget* row) {
  QComboBox* picker = permissionPicker(current, row);
  // The model's list then carries the new level, and the rebuilt row shows it.
  connect(picker, &QComboBox::activated, this, [this, picker, fingerprint](int index) {
    const auto level = permissionLevelFromRaw(picker->itemData(index).toInt());
    if (level) host_.setPermission(*level, fingerprint);
  });
  return picker;
}

void RemoteLabView::askRemoval(const PinnedPeer& peer) {
  removing_ = peer;
  Question question;
  question.text = qstr(removePairingQuestion(peer.name));
  question.detail = paneText(removePairingMessage);
  question.confirm = paneText(removePairingTitle);
  question.cancel = paneText(cancelTitle);
  question.destructive = true;
  QPointer<RemoteLabView> self(this);
  dialogs_.ask(this, question, [self](bool yes) {
    if (!self || !self->removing_) return;
    // The peer the question presented, whatever happened meanwhile.
    const PinnedPeer presented = *self->removing_;
    self->removing_.reset();
    if (yes) self->host_.removePairing(presented);
  });
}

void RemoteLabView::refreshAuditHeader() {
  auditCount_->setText(qstr(auditCountText(host_.audit().size())));
  clearLog_->setEnabled(!host_.audit().empty());
}

}  // namespace pollwick::ui
