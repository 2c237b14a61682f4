#include "pollwick/ui_direct/direct_tabs.hpp"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "pollwick/app_direct/direct_rules.hpp"
#include "pollwick/app_direct/direct_workspace.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/core/visible_text.hpp"
#include "pollwick/discovery_sessions/discovery_report.hpp"
#include "pollwick/profiles/built_in_profiles.hpp"
#include "pollwick/ui_devices/source_badge.hpp"
#include "pollwick/ui_direct/direct_parts.hpp"
#include "pollwick/ui_kit/badge.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/elided_combo_box.hpp"
#include "pollwick/ui_kit/elided_label.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/flow_layout.hpp"
#include "pollwick/ui_kit/hex_inspector.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/segmented_control.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"

namespace pollwick::ui {

namespace dt = direct_pane;

namespace direct_tabs_detail {

using dt::Tone;

// Row heights for wrapped cells: a tree asks its delegate for a row's size
// without the column's width, so the default measures every text on one
// line and a long meaning ends in "…". This one measures at the column's
// width (the whole row for a spanned section title).
class WrappingFieldDelegate final : public QStyledItemDelegate {
 public:
  explicit WrappingFieldDelegate(QTreeWidget* tree) : QStyledItemDelegate(tree), tree_(tree) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem sized(option);
    const bool spanned = tree_->isFirstColumnSpanned(index.row(), index.parent());
    const int width = spanned ? tree_->viewport()->width() : tree_->columnWidth(index.column());
    // The style wraps only within a valid rectangle: a height is needed too.
    sized.rect = QRect(0, 0, std::max(1, width), 1);
    return QStyledItemDelegate::sizeHint(sized, index);
  }

 private:
  QTreeWidget* tree_;
};

// A plain label in a style, optionally selectable.
PlainLabel* label(const QString& text, QFont font, QWidget* parent, bool selectable = false) {
  auto* l = new PlainLabel(text, parent);
  l->setFont(font);
  if (selectable) l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return l;
}

QFont semibold(TextStyle style) {
  QFont f = ui::font(style);
  f.setWeight(QFont::DemiBold);
  return f;
}

QLabel* symbolLabel(std::string_view symbol, Tone tone, int size, QWidget* parent) {
  auto* icon = new QLabel(parent);
  icon->setObjectName(QStringLiteral("symbol"));
  icon->setFixedSize(size, size);
  icon->setPixmap(symbolPixmap(symbol, size, toneColour(tone), parent->devicePixelRatioF()));
  return icon;
}

// A vertically scrolling column with the given margins and spacing.
QVBoxLayout* scrollingColumn(QWidget* owner, QScrollArea*& scroll, int margin, int spacing, const QString& name) {
  scroll = new QScrollArea(owner);
  scroll->setAccessibleName(name);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(margin, margin, margin, margin);
  column->setSpacing(spacing);
  scroll->setWidget(content);
  return column;
}

void clearLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) delete w;
    delete item;
  }
}

}  // namespace direct_tabs_detail

namespace dtd = direct_tabs_detail;

// ---- Activity row ----

ActivityRow::ActivityRow(const ActivityEntry& entry, QWidget* parent) : QWidget(parent), id_(entry.id) {
  setObjectName(QStringLiteral("activityRow"));
  const dt::KindLook look = dt::kindLook(entry.kind);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(6, 3, 6, 3);
  row->setSpacing(8);
  auto* symbolColumn = new QWidget(this);
  symbolColumn->setFixedWidth(dt::activitySymbolWidth);
  auto* symbolBox = new QVBoxLayout(symbolColumn);
  symbolBox->setContentsMargins(0, 1, 0, 0);
  symbolBox->addWidget(dtd::symbolLabel(look.symbol, look.tone, 14, symbolColumn), 0, Qt::AlignHCenter | Qt::AlignTop);
  symbolBox->addStretch(1);

  auto* time = dtd::label(timeOfDayText(entry.date, QLocale()), monospacedFont(TextStyle::caption), this);
  time->setObjectName(QStringLiteral("time"));
  setTextColour(time, Colour::secondaryLabel);

  auto* block = new QWidget(this);
  auto* lines = new QVBoxLayout(block);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(1);
  auto* first = new QHBoxLayout;
  first->setSpacing(8);
  kind_ = dtd::label(tr(std::string(title(entry.kind)).c_str()), dtd::semibold(TextStyle::callout), block);
  kind_->setObjectName(QStringLiteral("kind"));
  auto* titleLabel = new ElidedLabel(block, Qt::ElideRight);
  titleLabel->setObjectName(QStringLiteral("entryTitle"));
  titleLabel->setFont(ui::font(TextStyle::callout));
  titleLabel->setFullText(qstr(visibleText(entry.title)));
  setTextColour(titleLabel, Colour::secondaryLabel);
  first->addWidget(kind_, 0, Qt::AlignBaseline);
  first->addWidget(titleLabel, 1, Qt::AlignBaseline);
  if (const auto code = dt::rowIOReturnText(entry)) {
    code_ = dtd::label(qstr(*code), monospacedFont(TextStyle::caption), block);
    code_->setObjectName(QStringLiteral("ioReturn"));
    setTextColour(code_, Colour::secondaryLabel);
    first->addWidget(code_, 0, Qt::AlignBaseline);
  }
  lines->addLayout(first);
  if (!entry.detail.empty()) {
    detail_ = dtd::label(qstr(entry.detail), ui::font(TextStyle::caption), block, true);
    detail_->setObjectName(QStringLiteral("detail"));
    detail_->setWordWrap(true);
    setTextColour(detail_, Colour::secondaryLabel);
    lines->addWidget(detail_);
  }
  title_ = titleLabel;
  row->addWidget(symbolColumn, 0, Qt::AlignTop);
  row->addWidget(time, 0, Qt::AlignTop);
  row->addWidget(block, 1);
}

QStringList ActivityRow::texts() const {
  return {kind_->text(), title_->fullText(), code_ != nullptr ? code_->text() : QString(),
          detail_ != nullptr ? detail_->text() : QString()};
}

// ---- Rows of entries ----

ActivityRows::ActivityRows(QWidget* parent) : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  scroll_ = new QScrollArea(this);
  scroll_->setAccessibleName(QCoreApplication::translate("ActivityRows", "Activity"));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  content_ = new QWidget(scroll_);
  content_->setObjectName(QStringLiteral("activityRows"));
  column_ = new QVBoxLayout(content_);
  column_->setContentsMargins(4, 4, 4, 4);
  column_->setSpacing(0);
  column_->addStretch(1);
  scroll_->setWidget(content_);
  outer->addWidget(scroll_);
}

void ActivityRows::setEntries(std::vector<ActivityEntry> entries) {
  if (entries == entries_) return;
  // A live run only adds entries: the rows shown stay, and only the new ones
  // are made (before the closing stretch).
  const bool appended = entries.size() > entries_.size() &&
                        std::equal(entries_.begin(), entries_.end(), entries.begin());
  const std::size_t kept = appended ? entries_.size() : 0;
  entries_ = std::move(entries);
  if (!appended) {
    ids_.clear();
    dtd::clearLayout(column_);
    column_->addStretch(1);
  }
  for (std::size_t i = kept; i < entries_.size(); ++i) {
    column_->insertWidget(column_->count() - 1, new ActivityRow(entries_[i], content_));
    ids_.push_back(entries_[i].id);
  }
}

std::vector<ActivityRow*> ActivityRows::rows() const {
  std::vector<ActivityRow*> out;
  for (int i = 0; i < column_->count(); ++i) {
    if (auto* row = qobject_cast<QWidget*>(column_->itemAt(i)->widget())) {
      out.push_back(static_cast<ActivityRow*>(row));
    }
  }
  return out;
}

namespace direct_tabs_detail {

dt::LiveActivity liveActivity(const Lab& lab) {
  return dt::LiveActivity{lab.probeRunning(), lab.probeSessionID(), &lab.probeLiveActivity()};
}

}  // namespace direct_tabs_detail

// ---- Activity list ----

ActivityList::ActivityList(dt::DirectWorkspace& workspace, QWidget* parent) : QWidget(parent), workspace_(workspace) {
  setObjectName(QStringLiteral("activityList"));
  stack_ = new QStackedWidget(this);
  empty_ = new EmptyState(dt::noActivitySymbol, tr(dt::noActivityTitle.data()), tr(dt::noActivityMessage.data()), stack_);
  empty_->setObjectName(QStringLiteral("noActivity"));
  rows_ = new ActivityRows(stack_);
  stack_->addWidget(empty_);
  stack_->addWidget(rows_);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(stack_);
}

void ActivityList::setSession(const DirectAnalysisSession* session) {
  std::vector<ActivityEntry> entries;
  if (session != nullptr) entries = dt::activityEntries(*session, dtd::liveActivity(workspace_.lab()));
  stack_->setCurrentWidget(entries.empty() ? static_cast<QWidget*>(empty_) : rows_);
  rows_->setEntries(std::move(entries));
}

// ---- Detailed log ----

DirectLog::DirectLog(dt::DirectWorkspace& workspace, QWidget* parent) : QWidget(parent), workspace_(workspace) {
  setObjectName(QStringLiteral("directLog"));
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(8, 3, 8, 3);
  row->setSpacing(8);
  auto* title = dtd::label(tr(dt::logTitle.data()), dtd::semibold(TextStyle::caption), header);
  counts_ = dtd::label({}, ui::font(TextStyle::caption), header);
  counts_->setObjectName(QStringLiteral("logCounts"));
  setTextColour(counts_, Colour::secondaryLabel);
  problems_ = new QCheckBox(tr(dt::problemsOnlyTitle.data()), header);
  problems_->setObjectName(QStringLiteral("problemsOnly"));
  problems_->setFont(ui::font(TextStyle::small));
  connect(problems_, &QCheckBox::toggled, this, [this] { refresh(); });
  row->addWidget(title, 0, Qt::AlignBaseline);
  row->addWidget(counts_, 0, Qt::AlignBaseline);
  row->addStretch(1);
  row->addWidget(problems_);
  rows_ = new ActivityRows(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(header);
  column->addWidget(horizontalDivider(this));
  column->addWidget(rows_, 1);
  refresh();
}

void DirectLog::setSession(const DirectAnalysisSession* session) {
  session_ = session != nullptr ? std::optional<DirectAnalysisSession>(*session) : std::nullopt;
  refresh();
}

void DirectLog::refresh() {
  dt::DetailedLog log = dt::detailedLog(session_ ? &*session_ : nullptr, dtd::liveActivity(workspace_.lab()),
                                        problems_->isChecked());
  counts_->setText(qstr(dt::logCounts(log.warnings, log.errors)));
  rows_->setEntries(std::move(log.entries));
}

// ---- LED observations ----

LEDObservationView::LEDObservationView(dt::DirectWorkspace& workspace, QWidget* parent)
    : QWidget(parent), workspace_(workspace) {
  setObjectName(QStringLiteral("ledObservationView"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(10);

  auto* instruction = dtd::label(tr(dt::ledInstruction.data()), ui::font(TextStyle::callout), this);
  instruction->setWordWrap(true);
  setTextColour(instruction, Colour::secondaryLabel);
  column->addWidget(instruction);

  auto* grid = new QWidget(this);
  grid->setObjectName(QStringLiteral("ledButtons"));
  auto* flow = new FlowLayout(grid, 6, 6);
  flow->setContentsMargins(0, 0, 0, 0);
  for (LEDState state : allLEDStates()) {
    auto* button = new QPushButton(symbolIcon(dt::ledSymbol(state)), tr(std::string(title(state)).c_str()), grid);
    button->setObjectName(QStringLiteral("ledState_") + qstr(rawValue(state)));
    button->setMinimumWidth(dt::ledButtonMinimumWidth);
    button->setMinimumHeight(30);
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, [this, state] { workspace_.recordObservation(state); });
    flow->addWidget(button);
    buttons_.push_back(button);
  }
  column->addWidget(grid);

  auto* formRow = new QHBoxLayout;
  formRow->setSpacing(8);
  cause_ = new QComboBox(this);
  cause_->setObjectName(QStringLiteral("causePicker"));
  cause_->setAccessibleName(tr(dt::causeTitle.data()));
  cause_->setMaximumWidth(dt::causePickerMaximumWidth);
  for (ObservationCause c : allObservationCauses()) cause_->addItem(tr(std::string(title(c)).c_str()));
  connect(cause_, &QComboBox::activated, this, [this](int index) {
    if (index >= 0) workspace_.observationCause.set(allObservationCauses()[static_cast<std::size_t>(index)]);
  });
  auto* causeLabel = new QLabel(tr(dt::causeTitle.data()), this);
  causeLabel->setBuddy(cause_);
  note_ = new QLineEdit(this);
  note_->setObjectName(QStringLiteral("observationNote"));
  note_->setPlaceholderText(tr(dt::notePlaceholder.data()));
  note_->setAccessibleName(tr(dt::notePlaceholder.data()));
  connect(note_, &QLineEdit::textEdited, this,
          [this](const QString& text) { workspace_.observationNote.set(text.toStdString()); });
  formRow->addWidget(causeLabel);
  formRow->addWidget(cause_);
  formRow->addWidget(note_, 1);
  column->addLayout(formRow);

  column->addWidget(direct_parts_detail::symbolLine("exclamationmark.triangle", dt::Tone::orange, tr(dt::ledCaution.data()),
                                  TextStyle::caption, this));

  notice_ = new QWidget(this);
  notice_->setObjectName(QStringLiteral("insufficientDataNotice"));
  auto* noticeColumn = new QVBoxLayout(notice_);
  noticeColumn->setContentsMargins(0, 0, 0, 0);
  noticeColumn->setSpacing(2);
  QWidget* headline = direct_parts_detail::symbolLine("exclamationmark.octagon", dt::Tone::red,
                                                      tr(DiscoveryReport::ledDataInsufficientMessage.data()), TextStyle::callout, notice_);
  if (auto* text = headline->findChild<QLabel*>(QStringLiteral("text"))) {
    text->setFont(dtd::semibold(TextStyle::callout));
    setTextColour(text, Colour::red);
  }
  noticeColumn->addWidget(headline);
  noticeColumn->addWidget(direct_parts_detail::caption(tr(dt::ledOwnRequestsNote.data()), notice_));
  column->addWidget(notice_);

  list_ = new QWidget(this);
  list_->setObjectName(QStringLiteral("observationList"));
  listColumn_ = new QVBoxLayout(list_);
  listColumn_->setContentsMargins(0, 0, 0, 0);
  listColumn_->setSpacing(2);
  empty_ = new QLabel(tr(dt::noObservationsText.data()), this);
  empty_->setObjectName(QStringLiteral("noObservations"));
  empty_->setAlignment(Qt::AlignCenter);
  setTextColour(empty_, Colour::secondaryLabel);
  QScrollArea* scroll = nullptr;
  QVBoxLayout* scrolled = dtd::scrollingColumn(this, scroll, 0, 0, tr("Observations"));
  scrolled->addWidget(empty_);
  scrolled->addWidget(list_);
  scrolled->addStretch(1);
  column->addWidget(scroll, 1);

  watch(this, {&workspace_.observationCause, &workspace_.observationNote}, [this] { showForm(); });
  showForm();
}

QPushButton* LEDObservationView::stateButton(LEDState state) const {
  return buttons_[static_cast<std::size_t>(state)];
}

void LEDObservationView::showForm() {
  const auto& causes = allObservationCauses();
  const auto found = std::find(causes.begin(), causes.end(), workspace_.observationCause());
  cause_->setCurrentIndex(static_cast<int>(found - causes.begin()));
  const QString note = qstr(workspace_.observationNote());
  if (note_->text() != note) note_->setText(note);
}

void LEDObservationView::setSession(const DirectAnalysisSession* session) {
  notice_->setVisible(session != nullptr && dt::showsInsufficientData(*session));
  std::vector<dt::ObservationRow> rows;
  if (session != nullptr) rows = dt::observationRows(*session);
  empty_->setVisible(rows.empty());
  if (rows == shown_) return;
  shown_ = std::move(rows);
  dtd::clearLayout(listColumn_);
  for (const dt::ObservationRow& o : shown_) {
    auto* row = new QWidget(list_);
    row->setObjectName(QStringLiteral("observationRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(6, 2, 6, 2);
    line->setSpacing(8);
    line->addWidget(dtd::symbolLabel(o.symbol, dt::Tone::primary, 14, row));
    auto* time = dtd::label(timeOfDayText(o.date, QLocale()), monospacedFont(TextStyle::body), row);
    setTextColour(time, Colour::secondaryLabel);
    line->addWidget(time);
    line->addWidget(dtd::label(tr(o.state.c_str()), ui::font(TextStyle::body), row));
    auto* cause = dtd::label(qstr(o.cause), ui::font(TextStyle::body), row);
    setTextColour(cause, Colour::secondaryLabel);
    line->addWidget(cause);
    if (o.note) {
      auto* note = new ElidedLabel(row, Qt::ElideRight);
      note->setObjectName(QStringLiteral("note"));
      note->setFullText(qstr(visibleText(*o.note)));
      setTextColour(note, Colour::secondaryLabel);
      line->addWidget(note, 1);
    } else {
      line->addStretch(1);
    }
    auto* trash = new QToolButton(row);
    trash->setObjectName(QStringLiteral("deleteObservation"));
    trash->setIcon(symbolIcon("trash"));
    trash->setAutoRaise(true);
    trash->setAccessibleName(tr(dt::deleteObservationName.data()));
    trash->setToolTip(tr(dt::deleteObservationName.data()));
    const UUID id = o.id;
    connect(trash, &QToolButton::clicked, this, [this, id] { workspace_.deleteObservation(id); });
    line->addWidget(trash);
    listColumn_->addWidget(row);
  }
}

std::vector<QWidget*> LEDObservationView::observationRows() const {
  std::vector<QWidget*> out;
  for (int i = 0; i < listColumn_->count(); ++i) {
    if (QWidget* w = listColumn_->itemAt(i)->widget()) out.push_back(w);
  }
  return out;
}

// ---- Command information ----

CommandInformationView::CommandInformationView(dt::DirectWorkspace& workspace, QWidget* parent)
    : QWidget(parent), workspace_(workspace) {
  setObjectName(QStringLiteral("commandInformationView"));
  QScrollArea* scroll = nullptr;
  QVBoxLayout* column = dtd::scrollingColumn(this, scroll, 10, 12, tr("Command Information"));
  QWidget* content = scroll->widget();

  auto* sources = new DetailSection(tr(dt::sourcesTitle.data()), content);
  sources->setObjectName(QStringLiteral("sourcesSection"));
  sources_ = sources->content();
  const dt::CommandInformation blank =
      dt::commandInformation(DirectAnalysisSession{}, {}, {});
  for (const dt::SourceRow& source : blank.sources) {
    auto* row = new QWidget(sources);
    row->setObjectName(QStringLiteral("sourceRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    line->setSpacing(6);
    auto* iconColumn = new QWidget(row);
    iconColumn->setFixedWidth(18);
    auto* iconBox = new QVBoxLayout(iconColumn);
    iconBox->setContentsMargins(0, 1, 0, 0);
    iconBox->addWidget(dtd::symbolLabel(source.icon, dt::Tone::secondary, 14, iconColumn), 0, Qt::AlignTop);
    iconBox->addStretch(1);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    QFont medium = ui::font(TextStyle::callout);
    medium.setWeight(QFont::Medium);
    texts->addWidget(dtd::label(tr(source.title.c_str()), medium, row));
    auto* detail = direct_parts_detail::caption(tr(source.detail.data()), row);
    texts->addWidget(detail);
    auto* count = dtd::label(QStringLiteral("0"), monospacedFont(TextStyle::callout), row);
    count->setObjectName(QStringLiteral("sourceCount"));
    setTextColour(count, Colour::secondaryLabel);
    line->addWidget(iconColumn, 0, Qt::AlignTop);
    line->addLayout(texts, 1);
    line->addWidget(count, 0, Qt::AlignTop);
    sources->addWidget(row);
    counts_.push_back(count);
  }
  column->addWidget(sources);

  auto* known = new DetailSection(tr(dt::knownCommandsTitle.data()), content);
  known->setObjectName(QStringLiteral("knownCommandsSection"));
  empty_ = direct_parts_detail::caption({}, known);
  empty_->setObjectName(QStringLiteral("noKnownCommand"));
  empty_->setFont(ui::font(TextStyle::body));
  known->addWidget(empty_);
  auto* cards = new QWidget(known);
  commands_ = new QVBoxLayout(cards);
  commands_->setContentsMargins(0, 0, 0, 0);
  commands_->setSpacing(8);
  known->addWidget(cards);
  column->addWidget(known);

  open_ = new QPushButton(symbolIcon("books.vertical"), tr(dt::openProfilesTitle.data()), content);
  open_->setObjectName(QStringLiteral("openDeviceProfiles"));
  open_->setAutoDefault(false);
  connect(open_, &QPushButton::clicked, this, [this] { workspace_.openProfiles(); });
  column->addWidget(open_, 0, Qt::AlignLeft);
  column->addStretch(1);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(scroll);
}

void CommandInformationView::setSession(const DirectAnalysisSession* session) {
  if (session == nullptr) return;
  dt::CommandInformation info =
      dt::commandInformation(*session, workspace_.lab().profiles(), BuiltInProfiles::all());
  for (std::size_t i = 0; i < counts_.size() && i < info.sources.size(); ++i) {
    counts_[i]->setText(QString::number(info.sources[i].count));
  }
  empty_->setVisible(info.emptyText.has_value());
  empty_->setText(info.emptyText ? qstr(*info.emptyText) : QString());
  if (shown_ && shown_->cards == info.cards) return;
  dtd::clearLayout(commands_);
  cards_.clear();
  QWidget* parent = commands_->parentWidget();
  for (const dt::CommandCard& c : info.cards) {
    auto* card = new QFrame(parent);
    card->setObjectName(QStringLiteral("commandCard"));
    card->setFrameShape(QFrame::StyledPanel);
    card->setAutoFillBackground(true);
    QPalette palette = card->palette();
    QColor fill = colour(Colour::secondaryLabel);
    fill.setAlphaF(0.06F);
    palette.setColor(QPalette::Window, fill);
    card->setPalette(palette);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(3);
    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    auto* name = dtd::label(qstr(visibleText(c.name)), dtd::semibold(TextStyle::callout), card);
    name->setObjectName(QStringLiteral("commandName"));
    auto* badge = new Badge(tr(c.badge.c_str()), colour(Colour::secondaryLabel), card);
    badge->setObjectName(QStringLiteral("verificationBadge"));
    auto* profile = dtd::label(qstr(visibleText(c.profileName)), ui::font(TextStyle::caption), card);
    profile->setObjectName(QStringLiteral("profileName"));
    setTextColour(profile, Colour::secondaryLabel);
    header->addWidget(name);
    header->addWidget(badge);
    header->addStretch(1);
    header->addWidget(profile);
    column->addLayout(header);
    auto* grid = new FactGrid(c.rows, card, FactGrid::Style::compact);
    grid->setObjectName(QStringLiteral("commandFacts"));
    column->addWidget(grid);
    commands_->addWidget(card);
    cards_.push_back(card);
  }
  shown_ = std::move(info);
}

// ---- Detail pane ----

DirectDetailPane::DirectDetailPane(dt::DirectWorkspace& workspace, QWidget* parent)
    : QWidget(parent), workspace_(workspace) {
  setObjectName(QStringLiteral("directDetailPane"));
  QStringList titles;
  for (std::string_view t : dt::detailTabs) titles << tr(t.data());
  tabs_ = new SegmentedControl(tr(dt::detailPickerName.data()), titles, this);
  tabs_->setObjectName(QStringLiteral("detailTabPicker"));
  tabs_->setCurrentIndex(0);
  connect(tabs_, &SegmentedControl::currentIndexChanged, this, [this](int index) {
    if (index < 0 || index == tab_) return;
    tab_ = index;
    refresh();
  });
  auto* pickerRow = new QHBoxLayout;
  pickerRow->setContentsMargins(8, 8, 8, 8);
  pickerRow->addWidget(tabs_);
  pickerRow->addStretch(1);

  views_ = new QStackedWidget(this);

  // USB Descriptors.
  descriptorStack_ = new QStackedWidget(views_);
  noDescriptors_ = new EmptyState(dt::noDescriptorsSymbol, tr(dt::noDescriptorsTitle.data()),
                                  tr(dt::noDescriptorsMessage.data()), descriptorStack_);
  noDescriptors_->setObjectName(QStringLiteral("noDescriptors"));
  auto* descriptors = new QWidget(descriptorStack_);
  auto* descriptorColumn = new QVBoxLayout(descriptors);
  descriptorColumn->setContentsMargins(0, 6, 0, 0);
  descriptorColumn->setSpacing(6);
  // A long entry ("Configuration (kernel cache) · Read from …") ends in "…"
  // where the column is narrow; the list shows it whole.
  blobs_ = new ElidedComboBox(descriptors);
  blobs_->setObjectName(QStringLiteral("blobPicker"));
  blobs_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  blobs_->setMinimumContentsLength(12);
  blobs_->setAccessibleName(tr("Descriptor"));
  connect(blobs_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (filling_ || index < 0) return;
    blobID_ = blobs_->itemData(index).toString().toStdString();
    refresh();
  });
  badge_ = new SourceBadge(descriptors);
  fields_ = new QTreeWidget(descriptors);
  fields_->setObjectName(QStringLiteral("descriptorFields"));
  fields_->setColumnCount(2);
  fields_->setHeaderHidden(true);
  fields_->setRootIsDecorated(false);
  fields_->setItemsExpandable(false);
  fields_->setSelectionMode(QAbstractItemView::NoSelection);
  fields_->setUniformRowHeights(false);
  fields_->setWordWrap(true);
  fields_->setTextElideMode(Qt::ElideNone);
  fields_->setColumnWidth(0, dt::fieldNameWidth);
  fields_->setAccessibleName(tr("Descriptor fields"));
  fields_->header()->setAccessibleName(tr("Descriptor fields"));
  fields_->setItemDelegate(new direct_tabs_detail::WrappingFieldDelegate(fields_));
  // The values' column follows the pane's width: the rows are measured again.
  connect(fields_->header(), &QHeaderView::sectionResized, fields_, [this] { fields_->doItemsLayout(); });
  auto* blobRow = new QHBoxLayout;
  blobRow->setContentsMargins(8, 0, 8, 0);
  blobRow->addWidget(blobs_, 1);
  auto* badgeRow = new QHBoxLayout;
  badgeRow->setContentsMargins(8, 0, 8, 0);
  badgeRow->addWidget(badge_);
  badgeRow->addStretch(1);
  descriptorColumn->addLayout(blobRow);
  descriptorColumn->addLayout(badgeRow);
  descriptorColumn->addWidget(fields_, 1);
  descriptorStack_->addWidget(noDescriptors_);
  descriptorStack_->addWidget(descriptors);

  // Transfer.
  transferStack_ = new QStackedWidget(views_);
  noStep_ = new EmptyState(dt::noStepSymbol, tr(dt::noStepTitle.data()), tr(dt::noStepMessage.data()), transferStack_);
  noStep_->setObjectName(QStringLiteral("noStep"));
  transferScroll_ = new QScrollArea(transferStack_);
  transferScroll_->setAccessibleName(tr("Transfer"));
  transferScroll_->setWidgetResizable(true);
  transferScroll_->setFrameShape(QFrame::NoFrame);
  transferScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  transferStack_->addWidget(noStep_);
  transferStack_->addWidget(transferScroll_);

  // Hex.
  hexStack_ = new QStackedWidget(views_);
  noBytes_ = new EmptyState(dt::noBytesSymbol, tr(dt::noBytesTitle.data()), tr(dt::noBytesMessage.data()), hexStack_);
  noBytes_->setObjectName(QStringLiteral("noBytes"));
  notKept_ = new EmptyState(dt::bytesNotKeptSymbol, tr(dt::bytesNotKeptTitle.data()), {}, hexStack_);
  notKept_->setObjectName(QStringLiteral("bytesNotKept"));
  hexStack_->addWidget(noBytes_);
  hexStack_->addWidget(notKept_);

  views_->addWidget(descriptorStack_);
  views_->addWidget(transferStack_);
  views_->addWidget(hexStack_);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addLayout(pickerRow);
  column->addWidget(horizontalDivider(this));
  column->addWidget(views_, 1);
}

DirectDetailPane::~DirectDetailPane() {
  // The tree's items point into the cache's analysis.
  fields_->clear();
}

void DirectDetailPane::setSession(const DirectAnalysisSession* session) {
  session_ = session != nullptr ? std::optional<DirectAnalysisSession>(*session) : std::nullopt;
  refresh();
}

void DirectDetailPane::refresh() {
  const DirectProbeRun* run = session_ ? session_->lastRun() : nullptr;
  const ProbeStep* step = session_ ? dt::selectedStep(*session_, workspace_.lab().directSelectedStep()) : nullptr;
  views_->setCurrentIndex(tab_ == 0 ? 0 : tab_ == 1 ? 1 : 2);
  showDescriptors(run);
  showTransfer(step);
  showHex(step);
}

void DirectDetailPane::showDescriptors(const DirectProbeRun* run) {
  static const std::vector<DescriptorBlob> none;
  const std::vector<DescriptorBlob>& blobs = run != nullptr ? run->descriptors : none;
  const DescriptorBlob* shown = dt::shownBlob(blobs, blobID_);
  if (shown == nullptr) {
    descriptorStack_->setCurrentWidget(noDescriptors_);
    return;
  }
  descriptorStack_->setCurrentIndex(1);

  // The picker: one entry per blob, tagged with its id.
  bool same = blobs_->count() == static_cast<int>(blobs.size());
  for (std::size_t i = 0; same && i < blobs.size(); ++i) {
    same = blobs_->itemData(static_cast<int>(i)).toString() == qstr(blobs[i].id()) &&
           blobs_->itemText(static_cast<int>(i)) == qstr(visibleText(dt::blobEntryText(blobs[i])));
  }
  filling_ = true;
  if (!same) {
    blobs_->clear();
    for (const DescriptorBlob& b : blobs) {
      blobs_->addItem(qstr(visibleText(dt::blobEntryText(b))), qstr(b.id()));
    }
  }
  blobs_->setCurrentIndex(static_cast<int>(shown - blobs.data()));
  filling_ = false;
  badge_->setSource(shown->source);

  // Decoded again only when the bytes, kind or string index change.
  const DescriptorAnalysis& analysis = cache_.analysis(*shown, std::nullopt);
  if (&analysis == shownAnalysis_ && cache_.decodeCount() == shownDecode_) return;
  shownAnalysis_ = &analysis;
  shownDecode_ = cache_.decodeCount();
  fields_->clear();
  const QFont mono = monospacedFont(TextStyle::caption);
  const QColor secondary = colour(Colour::secondaryLabel);
  for (const ParsedDescriptor* d : cache_.allDescriptors()) {
    auto* section = new QTreeWidgetItem(fields_);
    section->setText(0, qstr(d->name.view()));
    section->setFirstColumnSpanned(true);
    QFont bold = ui::font(TextStyle::captionSemibold);
    section->setFont(0, bold);
    section->setForeground(0, secondary);
    for (const DescriptorField& f : d->fields) {
      auto* row = new QTreeWidgetItem(fields_);
      row->setText(0, qstr(f.name.view()));
      row->setFont(0, mono);
      row->setForeground(0, secondary);
      QString value = qstr(f.display.view());
      if (!f.meaning.view().empty()) value += QLatin1Char('\n') + qstr(f.meaning.view());
      row->setText(1, value);
      row->setFont(1, mono);
      row->setTextAlignment(0, Qt::AlignLeft | Qt::AlignTop);
      row->setTextAlignment(1, Qt::AlignLeft | Qt::AlignTop);
    }
  }
  (void)cache_.takeRetired();
}

void DirectDetailPane::showTransfer(const ProbeStep* step) {
  if (step == nullptr) {
    transferStack_->setCurrentWidget(noStep_);
    shownTransfer_.reset();
    return;
  }
  transferStack_->setCurrentWidget(transferScroll_);
  dt::TransferTexts texts = dt::transferTexts(*step);
  if (shownTransfer_ && *shownTransfer_ == texts) return;

  auto* content = new QWidget(transferScroll_);
  content->setObjectName(QStringLiteral("transferDetail"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(10);
  const auto line = [](const QString& text, QFont font, QWidget* parent, const char* name, bool selectable,
                       std::optional<Colour> tone) {
    PlainLabel* l = dtd::label(text, std::move(font), parent, selectable);
    l->setObjectName(QString::fromLatin1(name));
    l->setWordWrap(true);
    if (tone) setTextColour(l, *tone);
    return l;
  };

  auto* request = new DetailSection(tr(dt::requestSection.data()), content);
  request->setObjectName(QStringLiteral("requestSection"));
  request->addWidget(line(qstr(texts.name), dtd::semibold(TextStyle::callout), request, "stepName", true, {}));
  request->addWidget(line(tr(texts.kind.c_str()), ui::font(TextStyle::body), request, "stepKind", false,
                          Colour::secondaryLabel));
  if (texts.setupBytes) {
    request->addWidget(line(qstr(*texts.setupBytes), monospacedFont(TextStyle::caption), request, "setupBytes", true, {}));
    request->addWidget(line(qstr(*texts.setupLine), ui::font(TextStyle::caption), request, "setupLine", false,
                            Colour::secondaryLabel));
  } else if (texts.endpoint) {
    request->addWidget(line(qstr(*texts.endpoint), monospacedFont(TextStyle::caption), request, "endpoint", false, {}));
  }
  column->addWidget(request);

  auto* result = new DetailSection(tr(dt::resultSection.data()), content);
  result->setObjectName(QStringLiteral("resultSection"));
  result->addWidget(line(tr(texts.outcome.c_str()), dtd::semibold(TextStyle::callout), result, "outcome", false, {}));
  result->addWidget(line(qstr(texts.ioReturn), monospacedFont(TextStyle::caption), result, "ioReturn", false,
                         Colour::secondaryLabel));
  result->addWidget(line(qstr(texts.received), ui::font(TextStyle::caption), result, "received", false, {}));
  if (texts.duration) {
    result->addWidget(line(qstr(*texts.duration), ui::font(TextStyle::caption), result, "duration", false,
                           Colour::secondaryLabel));
  }
  if (texts.reason) {
    result->addWidget(line(qstr(*texts.reason), ui::font(TextStyle::caption), result, "reason", false,
                           Colour::secondaryLabel));
  }
  if (texts.withheld) {
    result->addWidget(line(qstr(*texts.withheld), ui::font(TextStyle::caption), result, "withheldReason", false,
                           Colour::orange));
  }
  column->addWidget(result);

  if (!texts.decoded.empty()) {
    auto* decoded = new DetailSection(tr(dt::decodedSection.data()), content);
    decoded->setObjectName(QStringLiteral("decodedSection"));
    for (const std::string& d : texts.decoded) {
      decoded->addWidget(line(qstr(visibleText(d)), monospacedFont(TextStyle::caption), decoded, "decodedLine", true, {}));
    }
    column->addWidget(decoded);
  }
  column->addStretch(1);
  transferScroll_->setWidget(content);  // deletes the previous one
  transfer_ = content;
  shownTransfer_ = std::move(texts);
}

void DirectDetailPane::showHex(const ProbeStep* step) {
  switch (dt::hexContent(step)) {
    case dt::HexContent::bytes:
      break;
    case dt::HexContent::bytesNotKept:
      notKept_->setTexts(tr(dt::bytesNotKeptTitle.data()), qstr(*step->withheldReason));
      hexStack_->setCurrentWidget(notKept_);
      shownStep_.reset();
      return;
    case dt::HexContent::noBytes:
      hexStack_->setCurrentWidget(noBytes_);
      shownStep_.reset();
      return;
  }
  // A fresh inspector per step: its selection and search start afresh.
  if (hex_ == nullptr || shownStep_ != step->id) {
    delete hex_;
    hex_ = new HexInspector(*workspace_.model().settings(), hexStack_);
    hex_->setObjectName(QStringLiteral("stepHexInspector"));
    hexStack_->addWidget(hex_);
    hex_->setPayload(HexInspector::Payload{std::make_shared<const Bytes>(*step->bytes), nullptr, {}, {}});
    shownStep_ = step->id;
  }
  hexStack_->setCurrentWidget(hex_);
}

}  // namespace pollwick::ui
