#include "pollwick/ui_inspector/transfer_detail_pane.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include "pollwick/app_inspector/transfer_detail.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/elided_label.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/ui_kit/hex_inspector.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::ui {

namespace transfer_detail_pane_detail {

namespace td = transfer_detail;

constexpr int minimumWidth = 300;
constexpr int upperMinimumHeight = 180;
constexpr int payloadMinimumHeight = 160;
constexpr int noteMaximumLines = 4;

Colour colourOf(td::Tone tone) {
  switch (tone) {
    case td::Tone::primary: return Colour::label;
    case td::Tone::secondary: return Colour::secondaryLabel;
    case td::Tone::green: return Colour::green;
    case td::Tone::orange: return Colour::orange;
    case td::Tone::red: return Colour::red;
  }
  return Colour::label;
}

QLabel* symbolLabel(std::string_view name, int size, Colour role, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(symbolPixmap(name, size, colour(role), label->devicePixelRatioF()));
  label->setFixedSize(size, size);
  return label;
}

// A plain-text label in `style` and `role`, wrapping.
PlainLabel* textLabel(const QString& text, TextStyle style, Colour role, QWidget* parent, bool wrap = true) {
  auto* label = new PlainLabel(text, parent);
  label->setFont(ui::font(style));
  setTextColour(label, role);
  label->setWordWrap(wrap);
  return label;
}

// Text that the user can select and copy.
void selectable(QLabel* label, const QString& name) {
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setAccessibleName(name);
}

// Bytes of a shared transfer, without a copy.
std::shared_ptr<const Bytes> bytesOf(const TransferPointer& event) {
  const auto* captured = event ? event->payload.capturedPayload() : nullptr;
  if (captured == nullptr) return nullptr;
  return {event, &captured->bytes};
}

}  // namespace transfer_detail_pane_detail

TransferDetailPane::TransferDetailPane(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), lab_(model.lab()) {
  namespace d = transfer_detail_pane_detail;
  namespace td = transfer_detail;
  setObjectName(QStringLiteral("transferDetail"));
  // The column's least width; the hex inspector's rows give way below their
  // own.
  setMinimumWidth(d::minimumWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  stack_ = new QStackedWidget(this);
  column->addWidget(stack_);

  empty_ = new EmptyState(td::noSelectionSymbol, qstr(td::noSelectionTitle), qstr(td::noSelectionMessage), stack_);
  empty_->setObjectName(QStringLiteral("noTransferSelected"));
  stack_->addWidget(empty_);

  split_ = new QSplitter(Qt::Vertical, stack_);
  split_->setObjectName(QStringLiteral("transferDetailSplit"));
  split_->setChildrenCollapsible(false);
  scroll_ = new QScrollArea(split_);
  scroll_->setObjectName(QStringLiteral("transferDetailScroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll_->setMinimumHeight(d::upperMinimumHeight);
  scroll_->setAccessibleName(QStringLiteral("Transfer Detail"));
  split_->addWidget(scroll_);

  // The payload area: the toolbar, a divider, a notice or the bytes.
  auto* payload = new QWidget(split_);
  payload->setObjectName(QStringLiteral("payloadArea"));
  payload->setMinimumHeight(d::payloadMinimumHeight);
  auto* payloadColumn = new QVBoxLayout(payload);
  payloadColumn->setContentsMargins(0, 0, 0, 0);
  payloadColumn->setSpacing(0);
  auto* toolbar = new QWidget(payload);
  toolbar->setObjectName(QStringLiteral("payloadToolbar"));
  auto* toolRow = new QHBoxLayout(toolbar);
  toolRow->setContentsMargins(8, 4, 8, 4);
  toolRow->setSpacing(8);
  auto* hexTitle = new PlainLabel(qstr(td::hexDumpTitle), toolbar);
  QFont titleFont = ui::font(TextStyle::callout);
  titleFont.setWeight(QFont::DemiBold);
  hexTitle->setFont(titleFont);
  toolRow->addWidget(hexTitle);
  toolRow->addStretch(1);
  // "Compare with previous" on a row of its own: beside the title and the
  // copy menu it would not fit the narrowest column.
  auto* compareRow = new QHBoxLayout;
  compareRow->setContentsMargins(8, 0, 8, 4);
  compare_ = new QCheckBox(menuText(qstr(td::compareTitle)), toolbar);
  compare_->setObjectName(QStringLiteral("compareWithPrevious"));
  compare_->setFont(ui::font(TextStyle::small));
  plainToolTip(compare_, qstr(td::compareHelp));
  compareRow->addWidget(compare_);
  compareRow->addStretch(1);
  rawPayload_ = new QToolButton(toolbar);
  rawPayload_->setObjectName(QStringLiteral("rawPayloadMenu"));
  rawPayload_->setText(menuText(qstr(td::rawPayloadTitle)));
  rawPayload_->setFont(ui::font(TextStyle::small));
  rawPayload_->setPopupMode(QToolButton::InstantPopup);
  rawPayload_->setAutoRaise(true);
  auto* copyMenu = new QMenu(rawPayload_);
  copyMenu->setObjectName(QStringLiteral("rawPayloadItems"));
  copyMenu->addAction(menuText(qstr(td::copyHexTitle)), this, [this] { copy(Copy::hex); });
  copyMenu->addAction(menuText(qstr(td::copyCArrayTitle)), this, [this] { copy(Copy::cArray); });
  copyMenu->addAction(menuText(qstr(td::copyBase64Title)), this, [this] { copy(Copy::base64); });
  rawPayload_->setMenu(copyMenu);
  toolRow->addWidget(rawPayload_);
  payloadColumn->addWidget(toolbar);
  payloadColumn->addLayout(compareRow);
  payloadColumn->addWidget(horizontalDivider(payload));
  payloadStack_ = new QStackedWidget(payload);
  payloadStack_->setObjectName(QStringLiteral("payloadContent"));
  bytesPage_ = new QWidget(payloadStack_);
  bytesPage_->setObjectName(QStringLiteral("payloadBytes"));
  auto* bytesColumn = new QVBoxLayout(bytesPage_);
  bytesColumn->setContentsMargins(0, 0, 0, 0);
  bytesColumn->setSpacing(0);
  truncated_ = d::textLabel({}, TextStyle::caption, Colour::orange, bytesPage_);
  truncated_->setObjectName(QStringLiteral("truncatedLine"));
  truncated_->setContentsMargins(4, 4, 4, 4);
  bytesColumn->addWidget(truncated_);
  hex_ = new HexInspector(*model.settings(), bytesPage_);
  bytesColumn->addWidget(hex_, 1);
  payloadStack_->addWidget(bytesPage_);
  payloadColumn->addWidget(payloadStack_, 1);
  split_->addWidget(payload);
  split_->setStretchFactor(0, 3);
  split_->setStretchFactor(1, 2);
  stack_->addWidget(split_);
  stack_->setCurrentWidget(empty_);

  connect(compare_, &QCheckBox::toggled, this, [this] { showPayload(); });
  watch(this, {&lab_.selectedEventID, &lab_.liveRevision, &lab_.sessions}, [this] { refresh(); });
  // The annotate button comes and goes with the open project.
  watch(this, {&model_.research().current}, [this] {
    shownBytes_.reset();
    showPayload();
  });
  // The project row follows the project, its annotations and their checks.
  ResearchProjects& research = model_.research();
  watch(this, {&research.current, &research.annotationSets, &research.captureItems, &research.items, &lab_.sessions},
        [this] { refreshResearchRow(); });
  watch(this, {&lab_.profiles}, [this] {
    rebuild_ = true;
    refresh();
  });
  refresh();
}

TransferDetailPane::~TransferDetailPane() {
  // The note is committed while the pane is shown; never from here, where
  // the program may be quitting.
  closing_ = true;
  if (note_ != nullptr) note_->removeEventFilter(this);
}

void TransferDetailPane::showCapture(const std::optional<UUID>& captureID) {
  captureID_ = captureID;
  refresh();
}

bool TransferDetailPane::compareWithPrevious() const { return compare_->isChecked(); }

void TransferDetailPane::refresh() {
  const CaptureStore& store = lab_.store(captureID_);
  TransferPointer event;
  if (const auto id = lab_.selectedEventID()) event = store.event(*id);
  if (!event) {
    if (shown_) {
      commitNote();
      shown_.reset();
      shownStore_ = nullptr;
      // The bytes of a transfer no longer shown are let go.
      shownBytes_.reset();
      hex_->setPayload({});
    }
    stack_->setCurrentWidget(empty_);
    return;
  }
  if (rebuild_ || event != shown_ || captureID_ != shownCapture_ || &store != shownStore_) {
    commitNote();
    shownCapture_ = captureID_;
    shownStore_ = &store;
    build(event);
    return;
  }
  buildRelated();
}

void TransferDetailPane::makeBody() {
  namespace d = transfer_detail_pane_detail;
  namespace td = transfer_detail;
  body_ = new QWidget;
  body_->setObjectName(QStringLiteral("transferDetailBody"));
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(12);

  // Header: identity, the actions menu and the Command Discovery button.
  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  auto* identity = new QVBoxLayout;
  identity->setSpacing(2);
  title_ = new PlainLabel(body_);
  title_->setObjectName(QStringLiteral("transferTitle"));
  title_->setFont(ui::font(TextStyle::headline));
  identity->addWidget(title_);
  subtitle_ = new PlainLabel(body_);
  subtitle_->setObjectName(QStringLiteral("transferSubtitle"));
  subtitle_->setFont(monospacedFont(TextStyle::callout));
  identity->addWidget(subtitle_);
  header->addLayout(identity);
  header->addStretch(1);
  actions_ = new QToolButton(body_);
  actions_->setObjectName(QStringLiteral("transferActions"));
  actions_->setIcon(symbolIcon(td::actionsSymbol));
  actions_->setAccessibleName(qstr(td::actionsName));
  actions_->setPopupMode(QToolButton::InstantPopup);
  actions_->setAutoRaise(true);
  auto* menu = new QMenu(actions_);
  menu->setObjectName(QStringLiteral("transferActionsMenu"));
  menu->addAction(menuText(qstr(td::addToDiscoveryTitle)), this, [this] { addToDiscovery(); });
  bookmark_ = menu->addAction(QString(), this, [this] { toggleBookmark(); });
  bookmark_->setObjectName(QStringLiteral("bookmarkAction"));
  menu->addSeparator();
  menu->addAction(menuText(qstr(td::copySummaryTitle)), this, [this] { copy(Copy::summary); });
  connect(menu, &QMenu::aboutToShow, this, [this] { refreshBookmarkTitle(); });
  actions_->setMenu(menu);
  header->addWidget(actions_, 0, Qt::AlignTop);
  auto* discovery = new QToolButton(body_);
  discovery->setObjectName(QStringLiteral("addToDiscovery"));
  discovery->setIcon(symbolIcon(td::addToDiscoverySymbol));
  discovery->setAccessibleName(qstr(td::addToDiscoveryTitle));
  discovery->setAutoRaise(true);
  plainToolTip(discovery, qstr(td::addToDiscoveryHelp));
  connect(discovery, &QToolButton::clicked, this, [this] { addToDiscovery(); });
  header->addWidget(discovery, 0, Qt::AlignTop);
  column->addLayout(header);

  // Transfer Metadata: its rows are made again only when their labels change.
  metadata_ = new DetailSection(qstr(td::metadataTitle), body_);
  metadata_->setObjectName(QStringLiteral("metadataSection"));
  column->addWidget(metadata_);

  // USB Setup Packet: the decoder always gives eight rows.
  setup_ = new DetailSection(qstr(td::setupTitle), body_);
  setup_->setObjectName(QStringLiteral("setupSection"));
  auto* fields = new QWidget(setup_);
  fields->setObjectName(QStringLiteral("setupFields"));
  fields->setFont(ui::font(TextStyle::small));
  auto* grid = new QGridLayout(fields);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(3);
  for (int row = 0; row < static_cast<int>(setupRows_.size()); ++row) {
    auto& cells = setupRows_[static_cast<std::size_t>(row)];
    cells.name = new PlainLabel(fields);
    cells.raw = new PlainLabel(fields);
    cells.raw->setFont(monospacedFont(TextStyle::small));
    cells.meaning = new PlainLabel(fields);
    setTextColour(cells.meaning, Colour::secondaryLabel);
    cells.meaning->setWordWrap(true);
    cells.meaning->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(cells.name, row, 0, Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(cells.raw, row, 1, Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(cells.meaning, row, 2, Qt::AlignTop);
  }
  grid->setColumnStretch(2, 1);
  setup_->addWidget(fields);
  auto* verdict = new QWidget(setup_);
  auto* verdictRow = new QHBoxLayout(verdict);
  verdictRow->setContentsMargins(0, 0, 0, 0);
  verdictRow->setSpacing(4);
  verdictSymbol_ = new QLabel(verdict);
  verdictSymbol_->setFixedSize(12, 12);
  verdictRow->addWidget(verdictSymbol_, 0, Qt::AlignTop);
  verdict_ = d::textLabel({}, TextStyle::caption, Colour::secondaryLabel, verdict);
  verdict_->setObjectName(QStringLiteral("setupVerdict"));
  verdictRow->addWidget(verdict_, 1);
  setup_->addWidget(verdict);
  auto* stages = new QWidget(setup_);
  // One stage a line: side by side they would not fit the narrowest column.
  auto* stageRow = new QVBoxLayout(stages);
  stageRow->setContentsMargins(0, 0, 0, 0);
  stageRow->setSpacing(2);
  for (QLabel** stage : {&dataStage_, &statusStage_}) {
    *stage = d::textLabel({}, TextStyle::caption, Colour::secondaryLabel, stages, false);
    (*stage)->setFont(monospacedFont(TextStyle::caption));
    stageRow->addWidget(*stage);
  }
  dataStage_->setObjectName(QStringLiteral("dataStage"));
  statusStage_->setObjectName(QStringLiteral("statusStage"));
  stageRow->addStretch(1);
  setup_->addWidget(stages);
  column->addWidget(setup_);

  // Transfer Status.
  {
    auto* section = new DetailSection(qstr(td::statusTitle), body_);
    section->setObjectName(QStringLiteral("statusSection"));
    auto* row = new QWidget(section);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    statusSymbol_ = new QLabel(row);
    statusSymbol_->setFixedSize(14, 14);
    rowLayout->addWidget(statusSymbol_);
    statusWord_ = new PlainLabel(row);
    statusWord_->setObjectName(QStringLiteral("statusWord"));
    rowLayout->addWidget(statusWord_);
    statusCode_ = new PlainLabel(row);
    statusCode_->setObjectName(QStringLiteral("statusCode"));
    statusCode_->setFont(monospacedFont(TextStyle::body));
    setTextColour(statusCode_, Colour::secondaryLabel);
    rowLayout->addWidget(statusCode_);
    rowLayout->addStretch(1);
    section->addWidget(row);
    statusText_ = d::textLabel({}, TextStyle::caption, Colour::secondaryLabel, section);
    statusText_->setObjectName(QStringLiteral("statusText"));
    section->addWidget(statusText_);
    column->addWidget(section);
  }

  // Decoded Fields: the decoder's line and rows, or why nothing is decoded.
  decoded_ = new DetailSection(qstr(td::decodedTitle), body_);
  decoded_->setObjectName(QStringLiteral("decodedSection"));
  decoderLine_ = d::textLabel({}, TextStyle::caption, Colour::secondaryLabel, decoded_);
  decoderLine_->setObjectName(QStringLiteral("decoderLine"));
  decoded_->addWidget(decoderLine_);
  decodedMessage_ = d::textLabel({}, TextStyle::small, Colour::secondaryLabel, decoded_);
  decodedMessage_->setObjectName(QStringLiteral("decodedMessage"));
  decoded_->addWidget(decodedMessage_);
  column->addWidget(decoded_);

  // Related Transfers: its rows are rebuilt on their own.
  {
    auto* section = new DetailSection(qstr(td::relatedTitle), body_);
    section->setObjectName(QStringLiteral("relatedSection"));
    related_ = new QWidget(section);
    related_->setObjectName(QStringLiteral("relatedRows"));
    auto* rows = new QVBoxLayout(related_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(1);
    section->addWidget(related_);
    auto* caveat = d::textLabel(qstr(Related::caveat), TextStyle::caption, Colour::tertiaryLabel, section);
    QFont small = caveat->font();
    small.setPixelSize(std::max(1, small.pixelSize() - 1));
    caveat->setFont(small);
    section->addWidget(caveat);
    column->addWidget(section);
  }

  // Annotation.
  {
    auto* section = new DetailSection(qstr(td::annotationTitle), body_);
    section->setObjectName(QStringLiteral("annotationSection"));
    note_ = new QPlainTextEdit(section);
    note_->setObjectName(QStringLiteral("transferNote"));
    note_->setPlaceholderText(qstr(td::notePlaceholder));
    note_->setAccessibleName(qstr(td::notePlaceholder));
    note_->setFont(ui::font(TextStyle::callout));
    note_->setTabChangesFocus(true);
    note_->installEventFilter(this);
    connect(note_, &QPlainTextEdit::textChanged, this, [this] { fitNote(); });
    section->addWidget(note_);
    // The open project's annotations of the transfer, and "Annotate…".
    research_ = new QWidget(section);
    research_->setObjectName(QStringLiteral("researchProjectRow"));
    auto* researchColumn = new QVBoxLayout(research_);
    researchColumn->setContentsMargins(0, 4, 0, 0);
    researchColumn->setSpacing(4);
    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    researchCount_ = d::textLabel(QString(), TextStyle::caption, Colour::secondaryLabel, research_, false);
    researchCount_->setObjectName(QStringLiteral("researchProjectCount"));
    annotate_ = new QPushButton(tr("Annotate\u2026"), research_);
    annotate_->setObjectName(QStringLiteral("annotateTransferButton"));
    annotate_->setAutoDefault(false);
    annotate_->setFont(ui::font(TextStyle::small));
    connect(annotate_, &QPushButton::clicked, this, [this] {
      if (shown_) model_.research().annotateTransfer(*shown_, shownCapture_);
    });
    header->addWidget(researchCount_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    header->addWidget(annotate_, 0, Qt::AlignVCenter);
    researchColumn->addLayout(header);
    annotationRows_ = new QWidget(research_);
    annotationRows_->setObjectName(QStringLiteral("transferAnnotationRows"));
    auto* rows = new QVBoxLayout(annotationRows_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    researchColumn->addWidget(annotationRows_);
    research_->hide();
    section->addWidget(research_);
    column->addWidget(section);
  }
  column->addStretch(1);
  scroll_->setWidget(body_);
}

void TransferDetailPane::build(const TransferPointer& event) {
  namespace d = transfer_detail_pane_detail;
  namespace td = transfer_detail;
  const bool sameTransfer = shown_ == event;
  rebuild_ = false;
  ++builds_;
  shown_ = event;
  const TransferEvent& e = *event;
  if (body_ == nullptr) makeBody();

  title_->setText(qstr(td::headerTitle(e)));
  subtitle_->setText(qstr(td::headerSubtitle(e)));
  setTextColour(subtitle_, e.direction == TransferDirection::deviceToHost ? Colour::teal : Colour::orange);
  refreshBookmarkTitle();

  const QString wallClock =
      e.wallClock ? abbreviatedDateTimeText(*e.wallClock, QLocale(), TimeStyle::standard) : QString();
  const auto facts = td::metadataFacts(e, wallClock.toStdString());
  if (metadataGrid_ == nullptr || !metadataGrid_->setFacts(facts)) {
    delete metadataGrid_;
    metadataGrid_ = metadata_->addFacts(facts);
  }

  const auto setup = td::setupBreakdown(e);
  setup_->setVisible(setup.has_value());
  if (setup) {
    for (std::size_t row = 0; row < setupRows_.size(); ++row) {
      auto& cells = setupRows_[row];
      const bool present = row < setup->decoding.fields.size();
      cells.name->setVisible(present);
      cells.raw->setVisible(present);
      cells.meaning->setVisible(present);
      if (!present) continue;
      const auto& field = setup->decoding.fields[row];
      cells.name->setText(qstr(field.name));
      setTextColour(cells.name, field.name.starts_with(' ') ? Colour::secondaryLabel : Colour::label);
      cells.raw->setText(qstr(field.raw));
      cells.meaning->setText(qstr(field.meaning));
      cells.meaning->setAccessibleName(qstr(field.name));
    }
    const Colour tone = d::colourOf(setup->verdictTone);
    verdictSymbol_->setPixmap(symbolPixmap(setup->verdictSymbol, 12, colour(tone), verdictSymbol_->devicePixelRatioF()));
    verdict_->setText(qstr(setup->verdict));
    setTextColour(verdict_, tone);
    dataStage_->setText(qstr(setup->dataStage));
    statusStage_->setText(qstr(setup->statusStage));
  }

  const auto line = td::statusLine(e);
  statusSymbol_->setPixmap(
      symbolPixmap(line.symbol, 14, colour(d::colourOf(line.tone)), statusSymbol_->devicePixelRatioF()));
  statusWord_->setText(qstr(line.word));
  statusCode_->setText(qstr(line.code));
  statusCode_->setVisible(!line.code.empty());
  statusText_->setText(qstr(line.text));
  statusText_->setVisible(!line.text.empty());

  const auto decoded = td::decodedFields(e, lab_.profiles());
  const bool decodedAny = !decoded.decoderLine.empty();
  decoderLine_->setText(qstr(decoded.decoderLine));
  decoderLine_->setVisible(decodedAny);
  decodedMessage_->setText(qstr(decoded.message));
  decodedMessage_->setVisible(!decodedAny);
  if (decodedAny) {
    if (decodedGrid_ == nullptr || !decodedGrid_->setFacts(decoded.rows)) {
      delete decodedGrid_;
      decodedGrid_ = decoded_->addFacts(decoded.rows);
    }
    decodedGrid_->show();
  } else if (decodedGrid_ != nullptr) {
    decodedGrid_->hide();
  }

  relatedItems_.clear();
  buildRelated();

  // A fresh note for this transfer: the old one was committed.
  {
    const QSignalBlocker quiet(note_);
    note_->setPlainText(qstr(lab_.transferNote(e.id, shownCapture_).value_or(std::string())));
  }
  fitNote();
  refreshResearchRow();
  stack_->setCurrentWidget(split_);

  compare_->setVisible(td::offersPayloadTools(e));
  rawPayload_->setVisible(td::offersPayloadTools(e));
  if (!sameTransfer) showPayload();
}

void TransferDetailPane::buildRelated() {
  namespace d = transfer_detail_pane_detail;
  if (!shown_ || related_ == nullptr || shownStore_ == nullptr) return;
  const auto& items = relatedCache_.items(*shown_, *shownStore_);
  if (related_->layout()->count() > 0 && items == relatedItems_) return;
  relatedItems_ = items;
  ++relatedBuilds_;
  auto* rows = related_->layout();
  while (QLayoutItem* item = rows->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  if (items.empty()) {
    auto* none = d::textLabel(qstr(Related::noneNearby), TextStyle::caption, Colour::secondaryLabel, related_);
    none->setObjectName(QStringLiteral("noneNearby"));
    rows->addWidget(none);
    return;
  }
  for (const auto& item : items) {
    const TransferEvent& e = *item.event;
    auto* button = new QPushButton(related_);
    button->setObjectName(QStringLiteral("relatedRow"));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(qstr(Related::idText(e)) + QLatin1Char(' ') + qstr(item.relation));
    auto* line = new QHBoxLayout(button);
    line->setContentsMargins(0, 1, 0, 1);
    line->setSpacing(6);
    auto* id = new PlainLabel(qstr(Related::idText(e)), button);
    id->setFont(ui::font(TextStyle::small));
    id->setMinimumWidth(50);
    auto* endpoint = new PlainLabel(qstr(Related::endpointText(e)), button);
    endpoint->setFont(monospacedFont(TextStyle::small));
    auto* offset = d::textLabel(qstr(Related::offsetText(e, *shown_)), TextStyle::small, Colour::secondaryLabel, button,
                                false);
    // The relation gives way where the column is narrow.
    auto* relation = new ElidedLabel(button, Qt::ElideRight);
    relation->setFullText(qstr(item.relation));
    relation->setFont(ui::font(TextStyle::small));
    setTextColour(relation, Colour::secondaryLabel);
    relation->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    for (QLabel* label : {static_cast<QLabel*>(id), static_cast<QLabel*>(endpoint), static_cast<QLabel*>(offset),
                          static_cast<QLabel*>(relation)}) {
      label->setAttribute(Qt::WA_TransparentForMouseEvents);
      line->addWidget(label, label == relation ? 1 : 0);
    }
    button->setMinimumHeight(line->sizeHint().height());
    const std::uint64_t target = e.id;
    connect(button, &QPushButton::clicked, this, [this, target] {
      if (lab_.selectedEventID() != target) lab_.selectedEventID.set(target);
      if (lab_.inspectorFocus() != target) lab_.inspectorFocus.set(target);
    });
    rows->addWidget(button);
  }
}

void TransferDetailPane::refreshBookmarkTitle() {
  if (!shown_ || bookmark_ == nullptr) return;
  const bool marked = lab_.isBookmarked(*shown_, shownCapture_);
  bookmark_->setText(menuText(qstr(marked ? transfer_detail::removeBookmarkTitle : transfer_detail::bookmarkTitle)));
}

void TransferDetailPane::showPayload() {
  namespace d = transfer_detail_pane_detail;
  namespace td = transfer_detail;
  if (!shown_) return;
  if (const auto notice = td::payloadNotice(*shown_)) {
    if (notice_ != nullptr) {
      payloadStack_->removeWidget(notice_);
      notice_->deleteLater();
    }
    notice_ = new EmptyState(notice->symbol, qstr(notice->title), qstr(notice->description), payloadStack_);
    notice_->setObjectName(QStringLiteral("payloadNotice"));
    payloadStack_->addWidget(notice_);
    payloadStack_->setCurrentWidget(notice_);
    hex_->setPayload({});
    shownBytes_.reset();
    return;
  }
  const std::string truncated = td::truncatedText(*shown_);
  truncated_->setText(qstr(truncated));
  truncated_->setVisible(!truncated.empty());
  TransferPointer partner;
  if (compare_->isChecked() && shownStore_ != nullptr) partner = Related::previousOnEndpoint(*shown_, *shownStore_);
  std::shared_ptr<const Bytes> compareTo = d::bytesOf(partner);
  QString label = partner ? qstr(td::compareLabel(*partner)) : QString();
  if (shownBytes_ == shown_) {
    // The same transfer compared anew: its selection and search stay.
    hex_->setComparison(std::move(compareTo), std::move(label));
  } else {
    HexInspector::Payload payload{d::bytesOf(shown_), std::move(compareTo), std::move(label), {}};
    // While a research project is open, the selected bytes can be annotated
    // (the live capture's only with the controller's warning).
    if (model_.research().current() != nullptr) {
      payload.onAnnotate = [this, transfer = shown_, capture = shownCapture_](HexRange range) {
        model_.research().annotateBytes(*transfer, capture, range.lower, range.upper);
      };
    }
    hex_->setPayload(std::move(payload));
    shownBytes_ = shown_;
  }
  payloadStack_->setCurrentWidget(bytesPage_);
}

void TransferDetailPane::setAnnotationRows(AnnotationRowFactory factory) {
  makeAnnotationRow_ = std::move(factory);
  refreshResearchRow();
}

// Only while a project is open and a saved capture is shown: the count,
// "Annotate…" and one compact row per annotation of the transfer, in the
// controller's order.
void TransferDetailPane::refreshResearchRow() {
  if (research_ == nullptr) return;
  const ResearchProjects& research = model_.research();
  const bool offered = shown_ != nullptr && shownCapture_.has_value() && research.current() != nullptr;
  research_->setVisible(offered);
  QLayout* rows = annotationRows_->layout();
  while (QLayoutItem* item = rows->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (!offered) return;
  const std::vector<Annotation> annotations = research.annotations(shown_->id, *shownCapture_);
  researchCount_->setText(
      qstr("Research project: " + countedText(static_cast<std::int64_t>(annotations.size()), "annotation", "annotations")));
  if (makeAnnotationRow_) {
    for (const Annotation& annotation : annotations) {
      if (QWidget* row = makeAnnotationRow_(annotation, annotationRows_)) rows->addWidget(row);
    }
  }
  annotationRows_->setVisible(rows->count() > 0);
}

void TransferDetailPane::fitNote() {
  if (note_ == nullptr) return;
  const QFontMetrics metrics(note_->font());
  const auto lines = static_cast<int>(note_->document()->documentLayout()->documentSize().height());
  const int shown = std::clamp(lines, 1, transfer_detail_pane_detail::noteMaximumLines);
  const int frame = static_cast<int>(note_->document()->documentMargin() * 2) + note_->frameWidth() * 2;
  note_->setFixedHeight(shown * metrics.lineSpacing() + frame + 2);
}

void TransferDetailPane::commitNote() {
  if (closing_ || note_ == nullptr || !shown_) return;
  const std::string text = note_->toPlainText().toStdString();
  if (!transfer_detail::noteChanges(text, lab_.transferNote(shown_->id, shownCapture_))) return;
  lab_.setTransferNote(text, shown_->id, shownCapture_);
}

void TransferDetailPane::copy(Copy what) {
  namespace td = transfer_detail;
  if (!shown_) return;
  std::string text;
  switch (what) {
    case Copy::summary: text = td::summaryText(*shown_); break;
    case Copy::hex: text = td::payloadCopyText(*shown_, td::PayloadCopy::hex); break;
    case Copy::cArray: text = td::payloadCopyText(*shown_, td::PayloadCopy::cArray); break;
    case Copy::base64: text = td::payloadCopyText(*shown_, td::PayloadCopy::base64); break;
  }
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(qstr(text));
}

void TransferDetailPane::addToDiscovery() {
  if (shown_) lab_.addTransferToDiscoverySession(*shown_, shownCapture_);
}

void TransferDetailPane::toggleBookmark() {
  if (!shown_) return;
  lab_.toggleBookmark(*shown_, shownCapture_);
  refreshBookmarkTitle();
}

void TransferDetailPane::hideEvent(QHideEvent* event) {
  commitNote();
  QWidget::hideEvent(event);
}

bool TransferDetailPane::eventFilter(QObject* watched, QEvent* event) {
  if (watched == note_ && note_ != nullptr) {
    if (event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
      // Return commits; Shift+Return starts a new line.
      if (enter && !(key->modifiers() & Qt::ShiftModifier)) {
        commitNote();
        return true;
      }
    } else if (event->type() == QEvent::FocusOut) {
      commitNote();
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace pollwick::ui
