#include "pollwick/ui_discovery/capture_comparison_pane.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "pollwick/app_discovery/capture_comparison.hpp"
#include "pollwick/app_discovery/discovery_workspace.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/ui_discovery/candidate_badges.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/hex_view.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/watch.hpp"

namespace pollwick::ui {

namespace cmp = discovery_pane::comparison_texts;

namespace capture_comparison_pane_detail {

constexpr int payloadRole = Qt::UserRole + 1;

QLabel* small(const QString& text, Colour tint, QWidget* parent) {
  auto* label = new PlainLabel(text, parent);
  label->setFont(ui::font(TextStyle::caption));
  setTextColour(label, tint);
  return label;
}

QColor changeColour(DiffChange change) {
  switch (discovery_pane::changeColour(change)) {
    case discovery_pane::ChangeColour::green: return colour(Colour::green);
    case discovery_pane::ChangeColour::red: return colour(Colour::red);
    case discovery_pane::ChangeColour::secondary: break;
  }
  return colour(Colour::secondaryLabel);
}

QListWidgetItem* sectionItem(const QString& title, QListWidget* list) {
  auto* item = new QListWidgetItem(title, list);
  item->setFlags(Qt::ItemIsEnabled);
  QFont f = ui::font(TextStyle::captionSemibold);
  item->setFont(f);
  item->setForeground(colour(Colour::secondaryLabel));
  return item;
}

}  // namespace capture_comparison_pane_detail

namespace ccp = capture_comparison_pane_detail;

CaptureComparisonPane::CaptureComparisonPane(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("diffPane"));

  // The control bar.
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("comparisonControls"));
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(8, 6, 8, 6);
  barRow->setSpacing(12);
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(4);
  const auto side = [&](const QString& name, const char* objectName, QComboBox*& picker, QLineEdit*& range, int row) {
    grid->addWidget(new PlainLabel(name, bar), row, 0);
    picker = new QComboBox(bar);
    picker->setObjectName(QString::fromLatin1(objectName) + QStringLiteral("Capture"));
    picker->setAccessibleName(name);
    // Room for a capture's label at the least; wider where the pane has room.
    picker->setMinimumContentsLength(16);
    picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    picker->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    range = new QLineEdit(bar);
    range->setObjectName(QString::fromLatin1(objectName) + QStringLiteral("Range"));
    range->setPlaceholderText(candidateText(cmp::rangePrompt));
    range->setAccessibleName(candidateText(cmp::rangeTitle));
    range->setToolTip(candidateText(cmp::rangeTitle));
    range->setFixedWidth(150);
    grid->addWidget(picker, row, 1);
    grid->addWidget(range, row, 2);
  };
  side(QStringLiteral("A"), "sideA", pickerA_, rangeA_, 0);
  side(QStringLiteral("B"), "sideB", pickerB_, rangeB_, 1);
  barRow->addLayout(grid, 1);
  auto* actions = new QVBoxLayout;
  actions->setSpacing(4);
  auto* compareRow = new QHBoxLayout;
  compare_ = new QPushButton(candidateText(cmp::compare), bar);
  compare_->setObjectName(QStringLiteral("compareCaptures"));
  busy_ = new QProgressBar(bar);
  busy_->setObjectName(QStringLiteral("comparisonRunning"));
  busy_->setRange(0, 0);
  busy_->setFixedSize(60, 10);
  busy_->setTextVisible(false);
  busy_->setAccessibleName(candidateText(cmp::compare));
  busy_->hide();
  compareRow->addWidget(compare_);
  compareRow->addWidget(busy_);
  compareRow->addStretch(1);
  showSame_ = new QCheckBox(candidateText(cmp::showUnchanged), bar);
  showSame_->setObjectName(QStringLiteral("showUnchanged"));
  actions->addLayout(compareRow);
  actions->addWidget(showSame_);
  barRow->addLayout(actions);

  // The content.
  stack_ = new QStackedWidget(this);
  empty_ = new EmptyState(cmp::emptySymbol, candidateText(cmp::emptyTitle), candidateText(cmp::emptyMessage), stack_);
  empty_->setObjectName(QStringLiteral("chooseTwoCaptures"));
  stack_->addWidget(empty_);

  auto* split = new QSplitter(Qt::Vertical, stack_);
  split->setObjectName(QStringLiteral("comparisonResult"));
  auto* upper = new QWidget(split);
  auto* upperColumn = new QVBoxLayout(upper);
  upperColumn->setContentsMargins(0, 0, 0, 0);
  upperColumn->setSpacing(0);
  auto* summary = new QWidget(upper);
  auto* summaryRow = new QHBoxLayout(summary);
  summaryRow->setContentsMargins(8, 4, 8, 4);
  summaryRow->setSpacing(12);
  counts_ = ccp::small({}, Colour::secondaryLabel, summary);
  counts_->setObjectName(QStringLiteral("comparisonCounts"));
  similarity_ = ccp::small({}, Colour::secondaryLabel, summary);
  similarity_->setObjectName(QStringLiteral("comparisonSimilarity"));
  plainToolTip(similarity_, candidateText(cmp::similarityHelp));
  summaryRow->addWidget(counts_);
  summaryRow->addWidget(similarity_);
  summaryRow->addStretch(1);
  table_ = new QTableWidget(upper);
  table_->setObjectName(QStringLiteral("comparisonTable"));
  table_->setAccessibleName(candidateText("Changes"));
  table_->setColumnCount(6);
  table_->setSelectionMode(QAbstractItemView::NoSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setShowGrid(false);
  table_->setWordWrap(false);
  table_->setAlternatingRowColors(true);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setDefaultSectionSize(20);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  table_->horizontalHeader()->setAccessibleName(candidateText("Columns"));
  table_->verticalHeader()->setAccessibleName(candidateText("Rows"));
  table_->setFont(ui::font(TextStyle::small));
  table_->setCornerButtonEnabled(false);
  for (QAbstractButton* corner : table_->findChildren<QAbstractButton*>()) {
    corner->setAccessibleName(candidateText("Select All"));
  }
  const int widths[] = {130, 240, 260, 60, 60};
  for (int i = 0; i < 5; ++i) table_->setColumnWidth(i, widths[i]);
  upperColumn->addWidget(summary);
  upperColumn->addWidget(table_, 1);

  auto* lower = new QSplitter(Qt::Horizontal, split);
  list_ = new QListWidget(lower);
  list_->setObjectName(QStringLiteral("payloadDifferences"));
  list_->setAccessibleName(candidateText(cmp::payloadSection));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setWordWrap(false);
  list_->setSpacing(2);
  detail_ = new QStackedWidget(lower);
  noPayload_ = new PlainLabel(candidateText(cmp::noPayloadDifferences), detail_);
  noPayload_->setObjectName(QStringLiteral("noPayloadDifferences"));
  noPayload_->setAlignment(Qt::AlignCenter);
  setTextColour(noPayload_, Colour::secondaryLabel);
  detail_->addWidget(noPayload_);
  auto* sides = new QWidget(detail_);
  auto* sidesColumn = new QVBoxLayout(sides);
  sidesColumn->setContentsMargins(8, 6, 8, 6);
  sidesColumn->setSpacing(4);
  headerA_ = ccp::small({}, Colour::label, sides);
  headerA_->setFont(ui::font(TextStyle::captionSemibold));
  headerA_->setObjectName(QStringLiteral("sideHeaderA"));
  headerB_ = ccp::small({}, Colour::label, sides);
  headerB_->setFont(ui::font(TextStyle::captionSemibold));
  headerB_->setObjectName(QStringLiteral("sideHeaderB"));
  hexA_ = new HexView(sides);
  hexA_->setObjectName(QStringLiteral("payloadA"));
  hexA_->setAccessibleName(candidateText("Side A bytes"));
  hexB_ = new HexView(sides);
  hexB_->setObjectName(QStringLiteral("payloadB"));
  hexB_->setAccessibleName(candidateText("Side B bytes"));
  sidesColumn->addWidget(headerA_);
  sidesColumn->addWidget(hexA_, 1);
  sidesColumn->addWidget(horizontalDivider(sides));
  sidesColumn->addWidget(headerB_);
  sidesColumn->addWidget(hexB_, 1);
  auto* legend = ccp::small(candidateText(cmp::payloadLegend), Colour::secondaryLabel, sides);
  legend->setWordWrap(true);
  sidesColumn->addWidget(legend);
  detail_->addWidget(sides);
  lower->addWidget(list_);
  lower->addWidget(detail_);
  lower->setSizes({360, 420});
  split->addWidget(upper);
  split->addWidget(lower);
  stack_->addWidget(split);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(bar);
  column->addWidget(horizontalDivider(this));
  column->addWidget(stack_, 1);

  const auto picked = [this](QComboBox* picker, std::optional<UUID>& side) {
    if (filling_) return;
    side = UUID::parse(picker->currentData().toString().toStdString());
    refreshControls();
  };
  connect(pickerA_, &QComboBox::currentIndexChanged, this, [this, picked] { picked(pickerA_, a_); });
  connect(pickerB_, &QComboBox::currentIndexChanged, this, [this, picked] { picked(pickerB_, b_); });
  connect(compare_, &QPushButton::clicked, this, [this] { compare(); });
  connect(showSame_, &QCheckBox::toggled, this, [this] { showResult(); });
  connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
    if (filling_ || item == nullptr) return;
    const QVariant shape = item->data(ccp::payloadRole);
    if (!shape.isValid()) return;
    selectedPayload_ = shape.toString().toStdString();
    showPayload();
  });

  Lab& lab = model_.lab();
  watch(this, {&lab.currentDiscoveryID, &lab.discoverySessions}, [this] { refreshSession(); });
  refreshSession();
}

void CaptureComparisonPane::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  prepareOnAppear();
}

void CaptureComparisonPane::refreshSession() {
  const DiscoverySession* session = discovery_pane::currentSession(model_.lab());
  const std::optional<UUID> id = session != nullptr ? std::optional<UUID>(session->id) : std::nullopt;
  if (id != sessionID_) {
    // Another session: the pane starts again from its defaults (a run under
    // way still logs its line).
    sessionID_ = id;
    a_.reset();
    b_.reset();
    diff_.reset();
    selectedPayload_.reset();
    rangeA_->clear();
    rangeB_->clear();
    showSame_->setChecked(false);
    showResult();
    if (isVisible()) prepareOnAppear();
  }
  refreshPickers();
}

void CaptureComparisonPane::refreshPickers() {
  const DiscoverySession* session = discovery_pane::currentSession(model_.lab());
  filling_ = true;
  for (auto [picker, side] : {std::pair{pickerA_, &a_}, std::pair{pickerB_, &b_}}) {
    picker->clear();
    int chosen = -1;
    if (session != nullptr) {
      for (const SessionCapture& c : session->captures) {
        if (*side == c.id) chosen = picker->count();
        picker->addItem(menuText(qstr(discovery_pane::captureItemText(c))), qstr(c.id.text()));
      }
    }
    picker->setCurrentIndex(chosen);
  }
  filling_ = false;
  refreshControls();
}

void CaptureComparisonPane::refreshControls() {
  compare_->setEnabled(a_.has_value() && b_.has_value() && !running_);
  busy_->setVisible(running_);
}

void CaptureComparisonPane::prepareOnAppear() {
  const DiscoverySession* session = discovery_pane::currentSession(model_.lab());
  if (session == nullptr) return;
  const auto choice = discovery_pane::prepareChoice(*session, {a_, b_});
  a_ = choice.a;
  b_ = choice.b;
  refreshPickers();
  if (!diff_ && a_ && b_ && !running_) compare();
}

void CaptureComparisonPane::compare() {
  if (running_) return;
  const DiscoverySession* session = discovery_pane::currentSession(model_.lab());
  if (session == nullptr) return;
  const discovery_pane::ComparisonRequest request{a_, b_, rangeA_->text().toStdString(),
                                                  rangeB_->text().toStdString()};
  const QPointer<CaptureComparisonPane> guard(this);
  const std::optional<UUID> forSession = sessionID_;
  const bool started =
      discovery_pane::startComparison(model_.lab(), *session, request, [guard, forSession](const CaptureDiff& diff) {
        if (!guard) return;
        guard->running_ = false;
        if (guard->sessionID_ == forSession) guard->apply(diff);
        guard->refreshControls();
      });
  if (!started) return;
  running_ = true;
  refreshControls();
}

void CaptureComparisonPane::apply(CaptureDiff diff) {
  diff_ = std::move(diff);
  showResult();
}

void CaptureComparisonPane::showResult() {
  if (!diff_) {
    stack_->setCurrentWidget(empty_);
    return;
  }
  const CaptureDiff& d = *diff_;
  counts_->setText(qstr(discovery_pane::countsLine(d)));
  similarity_->setText(qstr(discovery_pane::similarityLine(d)));
  table_->setHorizontalHeaderLabels({candidateText("Change"), candidateText("Transfer"), candidateText("Payload"),
                                     candidateText(d.labelA), candidateText(d.labelB),
                                     candidateText("Interval A / B")});
  const auto rows = discovery_pane::visibleRows(d, showSame_->isChecked());
  table_->setRowCount(static_cast<int>(rows.size()));
  const QFont mono = monospacedFont(TextStyle::small);
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    const DiffRow& row = *rows[static_cast<std::size_t>(r)];
    const auto cell = [&](int column, const QString& text, const QFont& f, std::optional<QColor> tint,
                          Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
      auto* item = new QTableWidgetItem(text);
      item->setFont(f);
      if (tint) item->setForeground(*tint);
      item->setTextAlignment(align);
      table_->setItem(r, column, item);
    };
    cell(0, qstr(discovery_pane::changeText(row.change, d.labelA, d.labelB)), ui::font(TextStyle::small),
         ccp::changeColour(row.change));
    cell(1, qstr(row.key.shapeText()), mono, std::nullopt);
    cell(2, qstr(discovery_pane::payloadPreview(row.payload)), mono, colour(Colour::secondaryLabel));
    cell(3, QString::number(row.countA), mono, std::nullopt, Qt::AlignRight | Qt::AlignVCenter);
    cell(4, QString::number(row.countB), mono, std::nullopt, Qt::AlignRight | Qt::AlignVCenter);
    cell(5, qstr(discovery_pane::intervalText(row)), mono, colour(Colour::secondaryLabel));
  }

  filling_ = true;
  list_->clear();
  ccp::sectionItem(candidateText(cmp::payloadSection), list_);
  if (d.payloadDiffs.empty()) {
    auto* none = new QListWidgetItem(candidateText(cmp::none), list_);
    none->setFlags(Qt::ItemIsEnabled);
    none->setForeground(colour(Colour::secondaryLabel));
  }
  const auto* shown = discovery_pane::shownPayloadDiff(d, selectedPayload_);
  for (const PayloadDiff& p : d.payloadDiffs) {
    auto* item = new QListWidgetItem(qstr(p.shape) + QLatin1Char('\n') + qstr(discovery_pane::changedOffsetsLine(p)),
                                     list_);
    item->setFont(mono);
    item->setData(ccp::payloadRole, qstr(p.shape));
    item->setToolTip(plainToolTipText(qstr(p.shape)));
    if (&p == shown && selectedPayload_ == p.shape) list_->setCurrentItem(item);
  }
  ccp::sectionItem(candidateText(cmp::endpointSection), list_);
  for (const EndpointDiff& e : d.endpoints) {
    auto* item = new QListWidgetItem(qstr(discovery_pane::endpointLine(e)), list_);
    item->setFont(monospacedFont(TextStyle::caption));
    item->setFlags(Qt::ItemIsEnabled);
  }
  filling_ = false;
  showPayload();
  stack_->setCurrentIndex(1);
}

void CaptureComparisonPane::showPayload() {
  if (!diff_) return;
  const PayloadDiff* p = discovery_pane::shownPayloadDiff(*diff_, selectedPayload_);
  if (p == nullptr) {
    detail_->setCurrentWidget(noPayload_);
    return;
  }
  headerA_->setText(qstr(discovery_pane::sideHeader(diff_->labelA, p->distinctA)));
  headerB_->setText(qstr(discovery_pane::sideHeader(diff_->labelB, p->distinctB)));
  HexView::Input a;
  a.bytes = std::make_shared<const Bytes>(p->a);
  a.differing = p->changedOffsets;
  HexView::Input b;
  b.bytes = std::make_shared<const Bytes>(p->b);
  b.differing = p->changedOffsets;
  hexA_->setInput(std::move(a));
  hexB_->setInput(std::move(b));
  detail_->setCurrentIndex(1);
}

}  // namespace pollwick::ui
