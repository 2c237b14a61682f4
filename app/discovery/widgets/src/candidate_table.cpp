#include "pollwick/ui_discovery/candidate_table.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include <QAbstractButton>
#include <QAbstractTableModel>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStaticText>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include "pollwick/app_discovery/candidate_table.hpp"
#include "pollwick/app_discovery/discovery_texts.hpp"
#include "pollwick/app_discovery/discovery_workspace.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/ui_discovery/candidate_badges.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/watch.hpp"

namespace pollwick::ui {

namespace ct = discovery_pane::candidate_table_texts;
using discovery_pane::CandidateColumn;

// The rows: a copy of the report's candidates, taken when the report
// changes, and the shown ones as indices, worked out once per filter change.
// Each candidate's cell texts are made once, when first drawn, and kept with
// their laid-out form until the next report.
class CandidateTableModel final : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;

  // One cell's text, laid out for the width it was last drawn at.
  struct CellText {
    QString text;
    QStaticText laidOut;
    int width = -1;
  };
  // One text per column, then the transfer cell's endpoint alone.
  static constexpr std::size_t endpointText = 8;
  using RowTexts = std::array<CellText, endpointText + 1>;

  void setCandidates(std::vector<CommandCandidate> candidates) {
    candidates_ = std::move(candidates);
    texts_.clear();
    texts_.resize(candidates_.size());
  }
  void refilter(ConfidenceLevel minimum, bool hideRejected) {
    beginResetModel();
    shown_.clear();
    for (std::size_t i = 0; i < candidates_.size(); ++i) {
      const CommandCandidate& c = candidates_[i];
      if (c.confidence < minimum) continue;
      if (hideRejected && c.status == CandidateStatus::rejected) continue;
      shown_.push_back(i);
    }
    endResetModel();
  }
  const CommandCandidate& at(int row) const { return candidates_[shown_[static_cast<std::size_t>(row)]]; }
  std::size_t total() const { return candidates_.size(); }
  std::size_t shown() const { return shown_.size(); }
  int rowOf(const std::string& id) const {
    for (std::size_t r = 0; r < shown_.size(); ++r) {
      if (candidates_[shown_[r]].id == id) return static_cast<int>(r);
    }
    return -1;
  }
  // The row's cell texts, made on first use.
  RowTexts& texts(int row) const {
    const std::size_t i = shown_[static_cast<std::size_t>(row)];
    std::optional<RowTexts>& slot = texts_[i];
    if (!slot) {
      slot.emplace();
      const CommandCandidate& c = candidates_[i];
      const auto columns = discovery_pane::candidateColumns();
      for (std::size_t k = 0; k < columns.size(); ++k) (*slot)[k].text = display(c, columns[k].column);
      (*slot)[endpointText].text = qstr(discovery_pane::endpointCell(c.key));
    }
    return *slot;
  }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(discovery_pane::candidateColumns().size());
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    const auto columns = discovery_pane::candidateColumns();
    if (section < 0 || section >= static_cast<int>(columns.size())) return {};
    return candidateText(columns[static_cast<std::size_t>(section)].title);
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const CommandCandidate& c = at(index.row());
    const auto column = discovery_pane::candidateColumns()[static_cast<std::size_t>(index.column())].column;
    switch (role) {
      case Qt::DisplayRole: return texts(index.row())[static_cast<std::size_t>(index.column())].text;
      case Qt::ToolTipRole:
        if (column == CandidateColumn::transfer) return plainToolTipText(qstr(c.key.shapeText()));
        if (column == CandidateColumn::confidence) {
          return plainToolTipText(candidateText(discovery_pane::confidenceExplanation(c.confidence)));
        }
        return {};
      case Qt::FontRole: return cellFont(column);
      case Qt::ForegroundRole:
        if (column == CandidateColumn::seen) return colour(Colour::secondaryLabel);
        return {};
      case Qt::TextAlignmentRole: return QVariant::fromValue(cellAlignment(column));
      default: return {};
    }
  }

  static QFont cellFont(CandidateColumn column) {
    switch (column) {
      case CandidateColumn::id:
      case CandidateColumn::payload:
      case CandidateColumn::count:
      case CandidateColumn::seen: return monospacedFont(TextStyle::small);
      default: return ui::font(TextStyle::small);
    }
  }
  static Qt::Alignment cellAlignment(CandidateColumn column) {
    return column == CandidateColumn::count ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter;
  }

 private:
  static QString display(const CommandCandidate& c, CandidateColumn column) {
    switch (column) {
      case CandidateColumn::id: return qstr(c.id);
      case CandidateColumn::transfer:
        return qstr(discovery_pane::directionMark(c.key.direction)) + QLatin1Char(' ') +
               qstr(discovery_pane::endpointCell(c.key));
      case CandidateColumn::payload: return qstr(discovery_pane::payloadCell(c));
      case CandidateColumn::count: return QString::number(c.observedCount);
      case CandidateColumn::relatedEvent: return qstr(discovery_pane::relatedEventCell(c));
      case CandidateColumn::confidence: return candidateText(discovery_pane::confidenceTitle(c.confidence));
      case CandidateColumn::status: return candidateText(discovery_pane::statusTitle(c.status));
      case CandidateColumn::seen: return qstr(discovery_pane::seenCell(c));
    }
    return {};
  }

  std::vector<CommandCandidate> candidates_;
  std::vector<std::size_t> shown_;
  mutable std::vector<std::optional<RowTexts>> texts_;
};

namespace candidate_table_detail {

// Lays `cell` out for `width` in `font` once (elided at the right when it
// does not fit) and draws it in `box`; a later draw at the same width reuses
// the layout.
void drawCellText(QPainter& painter, CandidateTableModel::CellText& cell, const QRect& box, const QFont& font,
                  Qt::Alignment alignment) {
  const QString& text = cell.text;
  const QFontMetrics metrics(font);
  if (cell.width != box.width()) {
    cell.width = box.width();
    const QString shown =
        metrics.horizontalAdvance(text) <= box.width() ? text : metrics.elidedText(text, Qt::ElideRight, box.width());
    cell.laidOut.setText(shown);
    cell.laidOut.setTextFormat(Qt::PlainText);
    cell.laidOut.prepare(painter.transform(), font);
  }
  painter.setFont(font);
  const QSizeF size = cell.laidOut.size();
  const double x = (alignment & Qt::AlignRight) != 0 ? box.right() + 1 - size.width() : box.x();
  painter.drawStaticText(QPointF(x, box.y() + (box.height() - size.height()) / 2.0), cell.laidOut);
}

// Paints every cell from the row's kept texts: the transfer cell (the
// direction mark in its colour, then the monospaced endpoint), the two
// badges, and the plain cells elided to their width.
class CandidateDelegate final : public QStyledItemDelegate {
 public:
  CandidateDelegate(const CandidateTableModel& rows, QObject* parent) : QStyledItemDelegate(parent), rows_(rows) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto column = discovery_pane::candidateColumns()[static_cast<std::size_t>(index.column())].column;
    // The selection's background (the view has drawn the row's own).
    if ((option.state & QStyle::State_Selected) != 0) {
      const QPalette::ColorGroup group = (option.state & QStyle::State_Enabled) == 0  ? QPalette::Disabled
                                         : (option.state & QStyle::State_Active) != 0 ? QPalette::Active
                                                                                      : QPalette::Inactive;
      painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
    }

    const CommandCandidate& c = rows_.at(index.row());
    auto& texts = rows_.texts(index.row());
    auto& cell = texts[static_cast<std::size_t>(index.column())];
    const QRect box = option.rect.adjusted(4, 0, -4, 0);
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    const QColor text = selected ? option.palette.color(QPalette::HighlightedText) : colour(Colour::label);
    painter->save();
    painter->setClipRect(option.rect);
    switch (column) {
      case CandidateColumn::transfer: {
        CandidateTableModel::CellText& mark = directionCell(c.key.direction);
        painter->setPen(selected ? text
                                 : colour(c.key.direction == TransferDirection::deviceToHost ? Colour::teal
                                                                                              : Colour::orange));
        drawCellText(*painter, mark, box, ui::font(TextStyle::small), Qt::AlignLeft);
        const int x = box.x() + static_cast<int>(std::ceil(mark.laidOut.size().width())) + 4;
        painter->setPen(text);
        drawCellText(*painter, texts[CandidateTableModel::endpointText],
                     QRect(x, box.y(), std::max(0, box.right() - x + 1), box.height()),
                     monospacedFont(TextStyle::small), Qt::AlignLeft);
        break;
      }
      case CandidateColumn::confidence: paintConfidenceBadge(*painter, box, c.confidence, text); break;
      case CandidateColumn::status:
        paintStatusBadge(*painter, box, c.status, selected ? std::optional<QColor>(text) : std::nullopt);
        break;
      default:
        painter->setPen(selected || column != CandidateColumn::seen ? text : colour(Colour::secondaryLabel));
        drawCellText(*painter, cell, box, CandidateTableModel::cellFont(column),
                     CandidateTableModel::cellAlignment(column));
        break;
    }
    painter->restore();
  }

 private:
  // The two direction marks, laid out once.
  CandidateTableModel::CellText& directionCell(TransferDirection direction) const {
    CandidateTableModel::CellText& mark = marks_[direction == TransferDirection::deviceToHost ? 0 : 1];
    if (mark.text.isEmpty()) mark.text = qstr(discovery_pane::directionMark(direction));
    return mark;
  }

  const CandidateTableModel& rows_;
  mutable std::array<CandidateTableModel::CellText, 2> marks_;
};

}  // namespace candidate_table_detail

CandidateTable::CandidateTable(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("candidatesPane"));
  stack_ = new QStackedWidget(this);

  empty_ = new EmptyState(ct::notAnalyzedSymbol, candidateText(ct::notAnalyzedTitle),
                          candidateText(discovery_pane::notAnalyzedMessage()), stack_);
  empty_->setObjectName(QStringLiteral("candidatesNotAnalyzed"));
  run_ = new QPushButton(candidateText(discovery_texts::runTitle), empty_);
  run_->setObjectName(QStringLiteral("candidatesRunAnalysis"));
  empty_->addButton(run_);
  connect(run_, &QPushButton::clicked, this, [this] {
    if (const DiscoverySession* session = discovery_pane::currentSession(model_.lab())) {
      model_.lab().runDiscoveryAnalysis(session->id);
    }
  });
  stack_->addWidget(empty_);

  content_ = new QWidget(stack_);
  auto* toolbar = new QWidget(content_);
  toolbar->setObjectName(QStringLiteral("candidateToolbar"));
  auto* row = new QHBoxLayout(toolbar);
  row->setContentsMargins(8, 5, 8, 5);
  row->setSpacing(10);
  minimum_ = new QComboBox(toolbar);
  minimum_->setObjectName(QStringLiteral("minimumConfidence"));
  for (ConfidenceLevel level : allConfidenceLevels()) {
    minimum_->addItem(menuText(candidateText("≥ ") + candidateText(discovery_pane::confidenceTitle(level))));
  }
  minimum_->setToolTip(candidateText(ct::minimumConfidence));
  minimum_->setAccessibleName(candidateText(ct::minimumConfidence));
  hideRejected_ = new QCheckBox(candidateText(ct::hideRejected), toolbar);
  hideRejected_->setObjectName(QStringLiteral("hideRejected"));
  summary_ = new PlainLabel(toolbar);
  summary_->setObjectName(QStringLiteral("candidateSummary"));
  summary_->setFont(ui::font(TextStyle::caption));
  setTextColour(summary_, Colour::secondaryLabel);
  row->addWidget(minimum_);
  row->addWidget(hideRejected_);
  row->addStretch(1);
  row->addWidget(summary_);

  rows_ = new CandidateTableModel(this);
  table_ = new QTableView(content_);
  table_->setObjectName(QStringLiteral("candidateTable"));
  table_->setAccessibleName(candidateText(ct::tableName));
  table_->setModel(rows_);
  table_->setItemDelegate(new candidate_table_detail::CandidateDelegate(*rows_, table_));
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setShowGrid(false);
  table_->setWordWrap(false);
  table_->setAlternatingRowColors(true);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table_->verticalHeader()->setDefaultSectionSize(22);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->horizontalHeader()->setMinimumSectionSize(32);
  table_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  table_->setFont(ui::font(TextStyle::small));
  table_->setCornerButtonEnabled(false);
  table_->horizontalHeader()->setAccessibleName(candidateText("Columns"));
  table_->verticalHeader()->setAccessibleName(candidateText("Rows"));
  for (QAbstractButton* corner : table_->findChildren<QAbstractButton*>()) {
    corner->setAccessibleName(candidateText("Select All"));
  }
  // Each column starts at its ideal width, widened where this font needs
  // more for the title or, in the two badge columns, the widest badge.
  const auto columns = discovery_pane::candidateColumns();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const int logical = static_cast<int>(i);
    int width = std::max(columns[i].ideal, table_->horizontalHeader()->sectionSizeHint(logical));
    if (columns[i].column == CandidateColumn::status) {
      for (const CandidateStatus status :
           {CandidateStatus::unclassified, CandidateStatus::candidate, CandidateStatus::supportedByEvidence,
            CandidateStatus::manuallyVerified, CandidateStatus::rejected}) {
        width = std::max(width, statusBadgeSize(status).width() + 8);
      }
    } else if (columns[i].column == CandidateColumn::confidence) {
      for (const ConfidenceLevel level : {ConfidenceLevel::insufficient, ConfidenceLevel::low,
                                          ConfidenceLevel::moderate, ConfidenceLevel::strong}) {
        width = std::max(width, confidenceBadgeSize(level).width() + 8);
      }
    }
    table_->setColumnWidth(logical, width);
  }

  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(toolbar);
  column->addWidget(horizontalDivider(content_));
  column->addWidget(table_, 1);
  stack_->addWidget(content_);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(stack_);

  connect(minimum_, &QComboBox::currentIndexChanged, this, [this] { refilter(); });
  connect(hideRejected_, &QCheckBox::toggled, this, [this] { refilter(); });
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (selecting_) return;
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty()) {
      model_.lab().discoveryCandidate.set(std::nullopt);
    } else {
      model_.lab().discoveryCandidate.set(rows_->at(rows.front().row()).id);
    }
  });

  Lab& lab = model_.lab();
  watch(this, {&lab.currentDiscoveryID, &lab.discoverySessions, &lab.discoveryReports}, [this] { refresh(); });
  watch(this, {&lab.discoveryCandidate}, [this] { showSelection(); });
  refresh();
}

CandidateTable::~CandidateTable() = default;

std::vector<std::string> CandidateTable::shownIDs() const {
  std::vector<std::string> ids;
  for (int r = 0; r < rows_->rowCount(); ++r) ids.push_back(rows_->at(r).id);
  return ids;
}

void CandidateTable::refresh() {
  Lab& lab = model_.lab();
  const DiscoverySession* session = discovery_pane::currentSession(lab);
  const auto& reports = lab.discoveryReports();
  const auto report = session != nullptr ? reports.find(session->id) : reports.end();
  if (report == reports.end()) {
    run_->setEnabled(session != nullptr && discovery_pane::canRunAnalysis(*session));
    rows_->setCandidates({});
    refilter();
    stack_->setCurrentWidget(empty_);
    return;
  }
  rows_->setCandidates(report->second.candidates);
  analyzedAt_ = timeOfDayText(report->second.analyzedAt, QLocale());
  refilter();
  stack_->setCurrentWidget(content_);
}

void CandidateTable::refilter() {
  const auto levels = allConfidenceLevels();
  const int index = std::max(0, minimum_->currentIndex());
  const ConfidenceLevel minimum = levels[static_cast<std::size_t>(std::min<int>(index, levels.size() - 1))];
  selecting_ = true;
  rows_->refilter(minimum, hideRejected_->isChecked());
  selecting_ = false;
  summary_->setText(qstr(discovery_pane::summaryText(analyzedAt_.toStdString(), rows_->shown(), rows_->total())));
  showSelection();
}

void CandidateTable::showSelection() {
  const auto& id = model_.lab().discoveryCandidate();
  const int row = id ? rows_->rowOf(*id) : -1;
  selecting_ = true;
  if (row < 0) {
    table_->clearSelection();
  } else {
    table_->selectRow(row);
  }
  selecting_ = false;
}

}  // namespace pollwick::ui
