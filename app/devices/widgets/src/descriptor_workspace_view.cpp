#include "pollwick/ui_devices/descriptor_workspace_view.hpp"

#include <algorithm>
#include <map>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPainter>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/ui_devices/device_views.hpp"
#include "pollwick/ui_devices/source_badge.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/hex_view.hpp"
#include "pollwick/ui_kit/elided_label.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"

namespace pollwick::ui {

namespace descriptor_workspace_view {

namespace texts = descriptor_workspace_texts;

// The role through which the row painter reads a descriptor's mark.
constexpr int markRole = Qt::UserRole + 1;
constexpr int summaryRole = Qt::UserRole + 2;
constexpr int symbolRole = Qt::UserRole + 3;

QColor severityColour(IssueSeverity severity, const QPalette& palette) {
  switch (severity) {
    case IssueSeverity::info: return colour(Colour::secondaryLabel, palette);
    case IssueSeverity::warning: return colour(Colour::orange, palette);
    case IssueSeverity::error: return colour(Colour::red, palette);
  }
  return colour(Colour::secondaryLabel, palette);
}

// Symbols drawn once per name, colour and size.
class SymbolCache {
 public:
  const QPixmap& get(std::string_view name, const QColor& c, int size, qreal ratio) {
    const std::string key = std::string(name) + '/' + c.name(QColor::HexArgb).toStdString() + '/' +
                            std::to_string(size) + '/' + std::to_string(ratio);
    auto found = pixmaps_.find(key);
    if (found == pixmaps_.end()) found = pixmaps_.emplace(key, symbolPixmap(name, size, c, ratio)).first;
    return found->second;
  }

 private:
  std::map<std::string, QPixmap> pixmaps_;
};

// One line of the tree: the kind symbol in a 16-pixel frame, the name with
// the summary below it (when there is one), and the severity mark at the
// trailing edge.
class DescriptorRowDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem base = option;
    initStyleOption(&base, index);
    base.text.clear();
    base.icon = QIcon();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : nullptr;
    if (style) style->drawControl(QStyle::CE_ItemViewItem, &base, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& palette = option.palette;
    const QColor primary = selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text);
    const QColor secondary = selected ? primary : colour(Colour::secondaryLabel, palette);
    const qreal ratio = painter->device()->devicePixelRatioF();
    QRect r = option.rect.adjusted(2, 0, -6, 0);

    const QString symbol = index.data(symbolRole).toString();
    const QPixmap& image = symbols_.get(symbol.toStdString(), secondary, 14, ratio);
    painter->drawPixmap(QPoint(r.left() + 1, r.center().y() - 7), image);
    r.setLeft(r.left() + 16 + 6);

    const QVariant mark = index.data(markRole);
    if (mark.isValid()) {
      const auto severity = static_cast<IssueSeverity>(mark.toInt());
      const QPixmap& markImage =
          symbols_.get(texts::severitySymbol(severity), severityColour(severity, palette), 12, ratio);
      painter->drawPixmap(QPoint(r.right() - 12, r.center().y() - 6), markImage);
      r.setRight(r.right() - 12 - 4);
    }

    const QString name = index.data(Qt::DisplayRole).toString();
    const QString summary = index.data(summaryRole).toString();
    const QFont nameFont = ui::font(TextStyle::body);
    const QFontMetrics nameMetrics(nameFont);
    painter->save();
    painter->setFont(nameFont);
    painter->setPen(primary);
    if (summary.isEmpty()) {
      painter->drawText(r, Qt::AlignVCenter | Qt::AlignLeft, nameMetrics.elidedText(name, Qt::ElideRight, r.width()));
    } else {
      const QFont summaryFont = ui::font(TextStyle::caption);
      const QFontMetrics summaryMetrics(summaryFont);
      const int height = nameMetrics.height() + 1 + summaryMetrics.height();
      const int top = r.top() + (r.height() - height) / 2;
      painter->drawText(QRect(r.left(), top, r.width(), nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                        nameMetrics.elidedText(name, Qt::ElideRight, r.width()));
      painter->setFont(summaryFont);
      painter->setPen(secondary);
      painter->drawText(QRect(r.left(), top + nameMetrics.height() + 1, r.width(), summaryMetrics.height()),
                        Qt::AlignLeft | Qt::AlignVCenter, summaryMetrics.elidedText(summary, Qt::ElideRight, r.width()));
    }
    painter->restore();
  }

  // Asked for every row the tree lays out (a report descriptor opens into
  // thousands): two heights worked out once.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    if (oneLine_ == 0) {
      const int nameHeight = QFontMetrics(ui::font(TextStyle::body)).height();
      oneLine_ = std::max(nameHeight, 16) + 6;
      twoLines_ = nameHeight + 1 + QFontMetrics(ui::font(TextStyle::caption)).height() + 6;
    }
    const ParsedDescriptor* d = static_cast<const ParsedDescriptor*>(
        static_cast<const DescriptorTreeModel*>(index.model())->descriptor(index));
    return {200, d && !d->summary.empty() ? twoLines_ : oneLine_};
  }

 private:
  mutable SymbolCache symbols_;
  mutable int oneLine_ = 0;
  mutable int twoLines_ = 0;
};

void plainTable(QTableView* table) {
  table->setShowGrid(false);
  table->setWordWrap(false);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->verticalHeader()->hide();
  table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
}

}  // namespace descriptor_workspace_view

using namespace descriptor_workspace_view;

// ---- Tree ----

DescriptorTreeModel::DescriptorTreeModel(QObject* parent) : QAbstractItemModel(parent) {}

void DescriptorTreeModel::reset(const DescriptorAnalysis* analysis) {
  beginResetModel();
  analysis_ = analysis;
  nodes_.clear();
  if (analysis_) {
    // Breadth first with an explicit queue (hostile trees can be very
    // deep), so that each node's children are one run of the list.
    std::size_t count = 0;
    std::vector<const ParsedDescriptor*> walk;
    for (const auto& d : analysis_->descriptors) walk.push_back(&d);
    while (!walk.empty()) {
      const ParsedDescriptor* d = walk.back();
      walk.pop_back();
      ++count;
      for (const auto& c : d->children) walk.push_back(&c);
    }
    nodes_.reserve(count);
    for (std::size_t i = 0; i < analysis_->descriptors.size(); ++i) {
      nodes_.push_back(Node{&analysis_->descriptors[i], nullptr, static_cast<int>(i), 0});
    }
    for (std::size_t next = 0; next < nodes_.size(); ++next) {
      const ParsedDescriptor* d = nodes_[next].descriptor;
      nodes_[next].firstChild = nodes_.size();
      for (std::size_t i = 0; i < d->children.size(); ++i) {
        nodes_.push_back(Node{&d->children[i], &nodes_[next], static_cast<int>(i), 0});
      }
    }
  }
  endResetModel();
}

const DescriptorTreeModel::Node* DescriptorTreeModel::node(const QModelIndex& index) const {
  return index.isValid() ? static_cast<const Node*>(index.internalPointer()) : nullptr;
}

const ParsedDescriptor* DescriptorTreeModel::descriptor(const QModelIndex& index) const {
  const Node* n = node(index);
  return n ? n->descriptor : nullptr;
}

QModelIndex DescriptorTreeModel::indexOf(const ParsedDescriptor* descriptor) const {
  if (!descriptor) return {};
  for (const Node& n : nodes_) {
    if (n.descriptor == descriptor) return createIndex(n.row, 0, const_cast<Node*>(&n));
  }
  return {};
}

QModelIndex DescriptorTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (!analysis_ || column != 0 || row < 0 || parent.column() > 0) return {};
  const Node* up = node(parent);
  const std::size_t count = up ? up->descriptor->children.size() : analysis_->descriptors.size();
  if (static_cast<std::size_t>(row) >= count) return {};
  const std::size_t at = (up ? up->firstChild : 0) + static_cast<std::size_t>(row);
  return createIndex(row, 0, const_cast<Node*>(&nodes_[at]));
}

QModelIndex DescriptorTreeModel::parent(const QModelIndex& child) const {
  const Node* n = node(child);
  if (!n || !n->parent) return {};
  return createIndex(n->parent->row, 0, const_cast<Node*>(n->parent));
}

int DescriptorTreeModel::rowCount(const QModelIndex& parent) const {
  if (!analysis_ || parent.column() > 0) return 0;
  const Node* up = node(parent);
  return static_cast<int>(up ? up->descriptor->children.size() : analysis_->descriptors.size());
}

int DescriptorTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant DescriptorTreeModel::data(const QModelIndex& index, int role) const {
  const ParsedDescriptor* d = descriptor(index);
  if (!d) return {};
  switch (role) {
    case Qt::DisplayRole: return qstr(d->name.view());
    case summaryRole: return qstr(d->summary.view());
    case symbolRole: return qstr(texts::kindSymbol(d->kind));
    case markRole: {
      const auto mark = severityMark(*d);
      if (!mark) return {};
      return static_cast<int>(*mark);
    }
    case Qt::AccessibleTextRole: {
      QString text = qstr(d->name.view());
      if (!d->summary.empty()) text += QStringLiteral(", ") + qstr(d->summary.view());
      if (const auto mark = severityMark(*d)) text += QStringLiteral(", ") + qstr(rawValue(*mark));
      return text;
    }
    case Qt::ToolTipRole:
      if (d->summary.empty()) return {};
      return plainToolTipText(qstr(d->summary.view()));
    default: return {};
  }
}

// ---- Field table ----

FieldTableModel::FieldTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void FieldTableModel::setDescriptor(const ParsedDescriptor* descriptor) {
  beginResetModel();
  descriptor_ = descriptor;
  endResetModel();
}

int FieldTableModel::rowOf(const std::optional<std::string>& fieldID) const {
  if (!descriptor_ || !fieldID) return -1;
  for (std::size_t i = 0; i < descriptor_->fields.size(); ++i) {
    if (descriptor_->fields[i].id() == *fieldID) return static_cast<int>(i);
  }
  return -1;
}

int FieldTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() || !descriptor_ ? 0 : static_cast<int>(descriptor_->fields.size());
}

int FieldTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(texts::fieldColumns().size());
}

QVariant FieldTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !descriptor_) return {};
  const DescriptorField& field = descriptor_->fields[static_cast<std::size_t>(index.row())];
  const auto& info = texts::fieldColumns()[static_cast<std::size_t>(index.column())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return qstr(texts::fieldCell(field, info.column));
    case Qt::FontRole: {
      if (!info.monospaced) return ui::font(TextStyle::body);
      QFont f = monospacedFont(TextStyle::body);
      if (info.column == texts::FieldColumn::field) f.setWeight(QFont::Medium);
      return f;
    }
    case Qt::ForegroundRole:
      if (info.column == texts::FieldColumn::value && texts::isMissingValue(field)) return colour(Colour::red);
      if (info.secondary) return colour(Colour::secondaryLabel);
      return {};
    case Qt::ToolTipRole:
      if (info.column == texts::FieldColumn::meaning && !field.meaning.empty()) {
        return plainToolTipText(qstr(field.meaning.view()));
      }
      return {};
    default: return {};
  }
}

QVariant FieldTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount()) return {};
  return qstr(texts::fieldColumns()[static_cast<std::size_t>(section)].title);
}

// ---- Issues ----

IssueTableModel::IssueTableModel(QObject* parent) : QAbstractTableModel(parent) {
  // Drawn once: the rows ask for their mark on every paint.
  for (IssueSeverity severity : {IssueSeverity::info, IssueSeverity::warning, IssueSeverity::error}) {
    marks_[static_cast<std::size_t>(severity)] =
        symbolPixmap(texts::severitySymbol(severity), 12, severityColour(severity, QPalette()));
  }
}

void IssueTableModel::setIssues(std::vector<DescriptorIssue> issues) {
  beginResetModel();
  issues_ = std::move(issues);
  endResetModel();
}

int IssueTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(issues_.size());
}

int IssueTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 4; }

QVariant IssueTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const DescriptorIssue& issue = issues_[static_cast<std::size_t>(index.row())];
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
      if (column == 1) return qstr(texts::offsetText(issue.offset));
      if (column == 2) return qstr(issue.message);
      if (column == 3) return qstr(issue.reference.view());
      return {};
    case Qt::AccessibleTextRole:
      if (column == 0) return qstr(rawValue(issue.severity));
      return data(index, Qt::DisplayRole);
    case Qt::DecorationRole:
      if (column != 0) return {};
      return marks_[static_cast<std::size_t>(issue.severity)];
    case Qt::FontRole: return column == 1 ? monospacedFont(TextStyle::caption) : ui::font(TextStyle::caption);
    case Qt::ForegroundRole:
      if (column == 1) return colour(Colour::secondaryLabel);
      if (column == 3) return colour(Colour::tertiaryLabel);
      return {};
    case Qt::ToolTipRole:
      if (column == 2) return plainToolTipText(qstr(issue.message));
      return {};
    default: return {};
  }
}

// ---- Workspace ----

DescriptorWorkspace::DescriptorWorkspace(AppModel& model, DescriptorBlob blob, std::optional<bool> superSpeed,
                                         QWidget* parent)
    : QWidget(parent),
      model_(model),
      choice_(std::move(blob), superSpeed,
              DescriptorChoice::Publisher{
                  [&model](std::optional<ParsedDescriptor> d) { model.inspectedDescriptor.set(std::move(d)); },
                  [&model](std::optional<DescriptorField> f) { model.inspectedField.set(std::move(f)); }}) {
  setObjectName(QStringLiteral("descriptorWorkspace"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  vertical_ = new QSplitter(Qt::Vertical, this);
  vertical_->setObjectName(QStringLiteral("workspaceSplit"));
  vertical_->setChildrenCollapsible(false);
  horizontal_ = new QSplitter(Qt::Horizontal, vertical_);
  horizontal_->setObjectName(QStringLiteral("workspaceTopSplit"));
  horizontal_->setChildrenCollapsible(false);
  horizontal_->setMinimumHeight(220);

  tree_ = new QTreeView(horizontal_);
  tree_->setObjectName(QStringLiteral("descriptorTree"));
  tree_->setAccessibleName(QStringLiteral("Descriptors"));
  tree_->setHeaderHidden(true);
  tree_->header()->setAccessibleName(QStringLiteral("Columns"));
  tree_->setMinimumWidth(220);
  tree_->setSelectionMode(QAbstractItemView::SingleSelection);
  tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree_->setItemDelegate(new DescriptorRowDelegate(tree_));
  treeModel_ = new DescriptorTreeModel(tree_);
  tree_->setModel(treeModel_);

  right_ = new QStackedWidget(horizontal_);
  right_->setMinimumWidth(420);
  empty_ = new EmptyState("doc.text.magnifyingglass", qstr(texts::noDescriptorsTitle),
                          qstr(texts::noDescriptorsMessage), right_);
  empty_->setObjectName(QStringLiteral("noDescriptors"));
  detail_ = new QWidget(right_);
  auto* detailColumn = new QVBoxLayout(detail_);
  detailColumn->setContentsMargins(0, 0, 0, 0);
  detailColumn->setSpacing(0);
  detailColumn->addWidget(buildHeader());
  detailColumn->addWidget(horizontalDivider(detail_));
  fields_ = new QTableView(detail_);
  fields_->setObjectName(QStringLiteral("fieldTable"));
  // Tab leaves the table; the arrows move within it.
  fields_->setTabKeyNavigation(false);
  fields_->setAccessibleName(QStringLiteral("Fields"));
  fieldModel_ = new FieldTableModel(fields_);
  fields_->setModel(fieldModel_);
  plainTable(fields_);
  fields_->setAlternatingRowColors(true);
  fields_->setSelectionBehavior(QAbstractItemView::SelectRows);
  fields_->setSelectionMode(QAbstractItemView::SingleSelection);
  fields_->verticalHeader()->setDefaultSectionSize(22);
  fields_->horizontalHeader()->setSectionsClickable(false);
  nameTableParts(fields_);
  {
    auto* header = fields_->horizontalHeader();
    header->setStretchLastSection(true);
    header->setMinimumSectionSize(30);
    const auto& columns = texts::fieldColumns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].idealWidth > 0) resizeSectionToFit(header, static_cast<int>(i), columns[i].idealWidth);
    }
  }
  detailColumn->addWidget(fields_, 1);
  right_->addWidget(empty_);
  right_->addWidget(detail_);
  horizontal_->addWidget(tree_);
  horizontal_->addWidget(right_);
  horizontal_->setStretchFactor(0, 0);
  horizontal_->setStretchFactor(1, 1);
  horizontal_->setSizes({280, 700});

  vertical_->addWidget(horizontal_);
  vertical_->addWidget(buildBottom());
  vertical_->setStretchFactor(0, 1);
  vertical_->setStretchFactor(1, 0);
  layout->addWidget(vertical_);

  connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (syncing_) return;
    const auto rows = tree_->selectionModel()->selectedIndexes();
    const ParsedDescriptor* d = rows.isEmpty() ? nullptr : treeModel_->descriptor(rows.front());
    selectDescriptor(d ? std::optional<std::string>(d->id()) : std::nullopt);
  });
  connect(fields_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (syncing_) return;
    const auto rows = fields_->selectionModel()->selectedRows();
    const ParsedDescriptor* d = fieldModel_->descriptor();
    if (rows.isEmpty() || !d) {
      selectField(std::nullopt);
      return;
    }
    selectField(d->fields[static_cast<std::size_t>(rows.front().row())].id());
  });
  connect(issues_, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
    if (!index.isValid()) return;
    selectAt(issueModel_->issues()[static_cast<std::size_t>(index.row())].offset);
  });
  hex_->setOnSelectOffset([this](std::int64_t offset) { selectAt(offset); });
  showBlob();
}

DescriptorWorkspace::~DescriptorWorkspace() {
  // QWidget's destructor would close and delete the views after the choice
  // (and the analysis their models point into) is gone.
  delete vertical_;
}

QWidget* DescriptorWorkspace::buildHeader() {
  auto* header = new QWidget(detail_);
  header->setObjectName(QStringLiteral("descriptorHeader"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(10, 6, 10, 6);
  row->setSpacing(10);
  // Short of room each text ends in an ellipsis, the whole text its tooltip.
  headerName_ = new ElidedLabel(header, Qt::ElideRight);
  headerName_->setObjectName(QStringLiteral("descriptorName"));
  headerName_->setFont(ui::font(TextStyle::headline));
  headerDetail_ = new ElidedLabel(header, Qt::ElideRight);
  headerDetail_->setObjectName(QStringLiteral("descriptorDetail"));
  headerDetail_->setFont(monospacedFont(TextStyle::caption));
  setTextColour(headerDetail_, Colour::secondaryLabel);
  headerReference_ = new ElidedLabel(header, Qt::ElideRight);
  headerReference_->setObjectName(QStringLiteral("descriptorReference"));
  headerReference_->setFont(ui::font(TextStyle::caption));
  setTextColour(headerReference_, Colour::secondaryLabel);

  sourceBadge_ = new SourceBadge(header);

  row->addWidget(headerName_, 0, Qt::AlignBaseline);
  row->addWidget(headerDetail_, 0, Qt::AlignBaseline);
  row->addStretch(1);
  row->addWidget(headerReference_, 0, Qt::AlignBaseline);
  row->addWidget(sourceBadge_, 0, Qt::AlignVCenter);
  return header;
}

QWidget* DescriptorWorkspace::buildBottom() {
  auto* bottom = new QWidget(vertical_);
  bottom->setObjectName(QStringLiteral("workspaceBottom"));
  bottom->setMinimumHeight(150);
  auto* column = new QVBoxLayout(bottom);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* strip = new QWidget(bottom);
  strip->setObjectName(QStringLiteral("byteStrip"));
  auto* row = new QHBoxLayout(strip);
  row->setContentsMargins(10, 5, 10, 5);
  row->setSpacing(8);
  auto* title = new PlainLabel(QStringLiteral("Raw Bytes"), strip);
  QFont titleFont = ui::font(TextStyle::body);
  titleFont.setWeight(QFont::DemiBold);
  title->setFont(titleFont);
  summary_ = new PlainLabel(strip);
  summary_->setObjectName(QStringLiteral("byteSummary"));
  summary_->setFont(monospacedFont(TextStyle::caption));
  summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setTextColour(summary_, Colour::secondaryLabel);
  location_ = new PlainLabel(strip);
  location_->setObjectName(QStringLiteral("fieldLocation"));
  location_->setFont(monospacedFont(TextStyle::caption));
  setTextColour(location_, Colour::secondaryLabel);
  row->addWidget(title, 0, Qt::AlignVCenter);
  row->addWidget(summary_, 0, Qt::AlignVCenter);
  row->addStretch(1);
  row->addWidget(location_, 0, Qt::AlignVCenter);
  column->addWidget(strip);
  column->addWidget(horizontalDivider(bottom));

  hex_ = new HexView(bottom);
  hex_->setObjectName(QStringLiteral("descriptorHex"));
  hex_->setAccessibleName(QStringLiteral("Raw Bytes"));
  column->addWidget(hex_, 1);

  issueDivider_ = horizontalDivider(bottom);
  column->addWidget(issueDivider_);
  issues_ = new QTableView(bottom);
  issues_->setObjectName(QStringLiteral("issueList"));
  issues_->setTabKeyNavigation(false);
  issues_->setAccessibleName(QStringLiteral("Issues"));
  issueModel_ = new IssueTableModel(issues_);
  issues_->setModel(issueModel_);
  plainTable(issues_);
  issues_->horizontalHeader()->hide();
  issues_->setSelectionMode(QAbstractItemView::NoSelection);
  issues_->setFrameShape(QFrame::NoFrame);
  issues_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  issues_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  issues_->setCursor(Qt::PointingHandCursor);
  issues_->setContentsMargins(10, 4, 10, 4);
  issues_->verticalHeader()->setDefaultSectionSize(std::max(16, QFontMetrics(ui::font(TextStyle::caption)).height() + 2));
  issues_->setMaximumHeight(issuePanelMaximumHeight);
  nameTableParts(issues_);
  {
    auto* header = issues_->horizontalHeader();
    header->setMinimumSectionSize(12);
    header->resizeSection(0, 18);
    header->resizeSection(1, 56);
    header->setSectionResizeMode(2, QHeaderView::Stretch);
    header->setSectionResizeMode(3, QHeaderView::ResizeToContents);
  }
  column->addWidget(issues_);
  return bottom;
}

void DescriptorWorkspace::setBlob(DescriptorBlob blob, std::optional<bool> superSpeed) {
  choice_.setBlob(std::move(blob), superSpeed);
  showBlob();
}

void DescriptorWorkspace::showBlob() {
  const DescriptorAnalysis& analysis = choice_.analysis();
  syncing_ = true;
  treeModel_->reset(&analysis);
  syncing_ = false;
  // The replaced analysis is freed on a later turn, after the new buffer
  // is on screen.
  // (a timer, which fires after the posted paint events of this turn).
  if (auto retired = choice_.takeRetired()) {
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this,
            [timer, old = std::make_shared<DescriptorAnalysis>(std::move(*retired))]() mutable {
              old.reset();
              timer->deleteLater();
            });
    timer->start(0);
  }
  bytes_ = std::make_shared<const Bytes>(choice_.blob().bytes);
  summary_->setText(qstr(texts::byteSummary(choice_.blob().bytes)));
  issueModel_->setIssues(analysis.allIssues());
  const bool anyIssue = issueModel_->rowCount() > 0;
  issueDivider_->setVisible(anyIssue);
  issues_->setVisible(anyIssue);
  if (anyIssue) {
    const int rows = issueModel_->rowCount();
    const int wanted = rows * issues_->verticalHeader()->defaultSectionSize() + 8;
    issues_->setFixedHeight(std::min(issuePanelMaximumHeight, wanted));
  }
  sourceBadge_->setSource(choice_.blob().source);
  showChoice();
}

void DescriptorWorkspace::showChoice() {
  const ParsedDescriptor* shown = choice_.shown();
  const DescriptorField* field = choice_.shownFieldValue();
  syncing_ = true;
  right_->setCurrentWidget(shown ? detail_ : static_cast<QWidget*>(empty_));
  if (shown) {
    headerName_->setFullText(qstr(shown->name.view()));
    headerDetail_->setFullText(qstr(texts::headerDetail(*shown)));
    headerReference_->setFullText(qstr(shown->reference.view()));
    plainToolTip(headerReference_, qstr(shown->reference.view()) + QStringLiteral("\n") + qstr(texts::referenceToolTip));
    headerReference_->setVisible(!shown->reference.empty());
  }
  if (fieldModel_->descriptor() != shown) fieldModel_->setDescriptor(shown);
  const int fieldRow = fieldModel_->rowOf(choice_.selectedFieldID());
  if (fieldRow >= 0) {
    fields_->selectRow(fieldRow);
    fields_->scrollTo(fieldModel_->index(fieldRow, 0));
  } else {
    fields_->clearSelection();
  }
  // The tree marks the user's choice only, not the first descriptor shown in
  // its place.
  const ParsedDescriptor* chosen =
      choice_.selectedDescriptorID() ? descriptorWithID(choice_.allDescriptors(), *choice_.selectedDescriptorID())
                                     : nullptr;
  const QModelIndex chosenIndex = treeModel_->indexOf(chosen);
  if (chosenIndex.isValid()) {
    for (QModelIndex up = chosenIndex.parent(); up.isValid(); up = up.parent()) tree_->expand(up);
    tree_->selectionModel()->setCurrentIndex(chosenIndex, QItemSelectionModel::ClearAndSelect);
    tree_->scrollTo(chosenIndex);
  } else {
    tree_->selectionModel()->clearSelection();
  }
  syncing_ = false;

  location_->setText(field ? qstr(texts::fieldLocation(*field)) : QString());
  location_->setVisible(field != nullptr);
  HexView::Input input;
  input.bytes = bytes_;
  if (field) {
    const ByteRange r = field->byteRange();
    input.highlight = HexRange{r.lowerBound, r.upperBound};
  }
  if (shown) {
    const ByteRange r = shown->byteRange();
    input.secondary = HexRange{r.lowerBound, r.upperBound};
  }
  hex_->setInput(std::move(input));
}

void DescriptorWorkspace::selectAt(std::int64_t offset) {
  if (choice_.selectAt(offset)) showChoice();
}

void DescriptorWorkspace::selectDescriptor(std::optional<std::string> id) {
  choice_.selectDescriptor(std::move(id));
  showChoice();
}

void DescriptorWorkspace::selectField(std::optional<std::string> id) {
  choice_.selectField(std::move(id));
  showChoice();
}

void DescriptorWorkspace::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A window brought back from the background is no new appearance.
  if (event->spontaneous()) return;
  choice_.cameOnScreen(model_.inspectedField());
}

bool DescriptorWorkspace::showsEmptyState() const { return right_->currentWidget() == empty_; }
bool DescriptorWorkspace::showsIssuePanel() const { return !issues_->isHidden(); }
QString DescriptorWorkspace::byteSummaryText() const { return summary_->text(); }
QString DescriptorWorkspace::fieldLocationText() const { return location_->isHidden() ? QString() : location_->text(); }
QString DescriptorWorkspace::headerTitle() const { return headerName_->fullText(); }

}  // namespace pollwick::ui
