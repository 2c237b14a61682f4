#include <algorithm>
#include <utility>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "pollwick/app_lab/lab.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/elided_label.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"
#include "pollwick/ui_projects/annotation_views.hpp"
#include "pollwick/ui_projects/project_dates.hpp"
#include "pollwick/ui_projects/project_detail.hpp"

namespace pollwick::ui {

namespace annotation_views {

// The detail's label-and-value rows: labels 100 wide, values monospaced and
// selectable, at 11 points.
FactGrid* rowsGrid(const std::vector<projects_view::FactRow>& rows, const char* name, QWidget* parent) {
  std::vector<device_texts::Fact> facts;
  for (const projects_view::FactRow& row : rows) {
    facts.push_back({AnnotationDetail::tr(row.label.c_str()).toStdString(), row.value, {}});
  }
  auto* grid = new FactGrid(facts, parent, FactGrid::Style::compact);
  grid->setObjectName(QString::fromLatin1(name));
  grid->setLabelWidth(100);
  return grid;
}

void showInInspector(AppModel& model, const Annotation& annotation) {
  model.research().showAnnotationInInspector(annotation);
}

}  // namespace annotation_views

// The shown annotations as rows. A row's texts (its check among them) are
// made when it is first measured or drawn, and its height is kept for the
// width it was measured at, until the list changes.
class AnnotationListModel final : public QAbstractListModel {
 public:
  AnnotationListModel(AppModel& model, const std::vector<ProjectAnnotation>& shown, QObject* parent)
      : QAbstractListModel(parent), model_(model), shown_(shown) {}

  void beginChange() { beginResetModel(); }
  void endChange() {
    rows_.assign(shown_.size(), Row{});
    endResetModel();
  }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const Annotation& annotation = shown_[static_cast<std::size_t>(index.row())].annotation;
    switch (role) {
      case Qt::DisplayRole:
      case Qt::AccessibleTextRole: return qstr(annotation.target.label());
      // The whole target, which the row may end in an ellipsis.
      case Qt::ToolTipRole: return plainToolTipText(qstr(annotation.target.label()));
      default: return {};
    }
  }

  const AnnotationRowTexts& texts(int row) const {
    Row& r = rows_[static_cast<std::size_t>(row)];
    if (!r.texts) r.texts = annotationRowTexts(model_, shown_[static_cast<std::size_t>(row)].annotation, false);
    return *r.texts;
  }
  int height(int row, int width, const AnnotationRowPainter& painter) const {
    Row& r = rows_[static_cast<std::size_t>(row)];
    if (r.width != width) {
      r.height = painter.height(texts(row), width);
      r.width = width;
    }
    return r.height;
  }

 private:
  struct Row {
    std::optional<AnnotationRowTexts> texts;
    int width = -1;
    int height = 0;
  };
  AppModel& model_;
  const std::vector<ProjectAnnotation>& shown_;
  mutable std::vector<Row> rows_;
};

namespace annotation_views {

// Draws each row as AnnotationRow shows it, at the list's width.
class AnnotationRowDelegate final : public QStyledItemDelegate {
 public:
  AnnotationRowDelegate(const AnnotationListModel& rows, QListView* list)
      : QStyledItemDelegate(list), rows_(rows), list_(list), painter_(list->font()) {}

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    const int width = list_->viewport()->width();
    return {width, rows_.height(index.row(), width, painter_)};
  }
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem panel = option;
    initStyleOption(&panel, index);
    panel.text.clear();
    const QWidget* widget = option.widget;
    (widget ? widget->style() : QApplication::style())->drawControl(QStyle::CE_ItemViewItem, &panel, painter, widget);
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    painter_.paint(*painter, rows_.texts(index.row()), option.rect, option.palette, selected);
  }

 private:
  const AnnotationListModel& rows_;
  QListView* list_;
  AnnotationRowPainter painter_;
};

}  // namespace annotation_views

using namespace annotation_views;

// ---- The detail ----

AnnotationDetail::AnnotationDetail(AppModel& model, UUID setID, Annotation annotation, std::function<void()> onDelete,
                                   QWidget* parent)
    : QScrollArea(parent),
      model_(model),
      setID_(setID),
      annotation_(std::move(annotation)),
      onDelete_(std::move(onDelete)) {
  setObjectName(QStringLiteral("annotationDetail"));
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  ResearchProjects& research = model_.research();
  watch(this, {&research.items, &research.captureItems, &research.current, &research.isReadOnly,
               &research.annotationSets, &model_.lab().sessions},
        [this] { refresh(); });
  refresh();
}

void AnnotationDetail::refresh() {
  const ResearchProjects& research = model_.research();
  auto* page = new QWidget();
  page->setObjectName(QStringLiteral("annotationPage"));
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(12);

  auto* title = new PlainLabel(qstr(annotation_.target.label()), page);
  title->setObjectName(QStringLiteral("annotationTitle"));
  title->setFont(monospacedFont(TextStyle::headline));
  title->setWordWrap(true);
  title->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(title);
  column->addWidget(new CheckLabel(research.check(annotation_), page));

  const projects_view::CaptureItemName name = [&research](const UUID& id) { return research.captureItemName(id); };
  column->addWidget(rowsGrid(projects_view::targetRows(annotation_.target, name), "targetRows", page));

  if (!annotation_.content.text.empty()) {
    // The text exactly as stored, on the text background.
    auto* text = new PlainLabel(qstr(annotation_.content.text), page);
    text->setObjectName(QStringLiteral("annotationText"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setContentsMargins(8, 8, 8, 8);
    text->setAutoFillBackground(false);
    text->setStyleSheet(QStringLiteral("QLabel#annotationText { background: %1; border-radius: 6px; }")
                            .arg(colour(Colour::textBackground).name()));
    column->addWidget(text);
  }
  if (!annotation_.tags.empty()) {
    QStringList tags;
    for (const std::string& tag : annotation_.tags) tags << QLatin1Char('#') + qstr(tag);
    auto* line = new PlainLabel(tags.join(QLatin1Char(' ')), page);
    line->setObjectName(QStringLiteral("annotationTags"));
    line->setFont(ui::font(TextStyle::caption));
    line->setWordWrap(true);
    setTextColour(line, Colour::secondaryLabel);
    column->addWidget(line);
  }
  if (annotation_.content.drawing) column->addWidget(new AnnotationDrawingView(*annotation_.content.drawing, 360, page));

  const projects_view::DateText date = [](Date d) {
    return abbreviatedDateTimeText(d, QLocale(), TimeStyle::standard).toStdString();
  };
  column->addWidget(rowsGrid(projects_view::infoRows(annotation_, setID_, research.items(), date), "infoRows", page));

  auto* actions = new QHBoxLayout();
  actions->setSpacing(8);
  show_ = nullptr;
  if (projects_view::canShowInInspector(annotation_)) {
    show_ = new QPushButton(symbolIcon("list.bullet.below.rectangle"), tr("Show in Protocol Inspector"), page);
    show_->setObjectName(QStringLiteral("showInInspectorButton"));
    show_->setAutoDefault(false);
    show_->setFont(ui::font(TextStyle::small));
    connect(show_, &QPushButton::clicked, this, [this] { showInInspector(model_, annotation_); });
    actions->addWidget(show_);
  }
  actions->addStretch(1);
  delete_ = new QPushButton(symbolIcon("trash"), tr("Delete\u2026"), page);
  delete_->setObjectName(QStringLiteral("deleteButton"));
  delete_->setAutoDefault(false);
  delete_->setFont(ui::font(TextStyle::small));
  delete_->setEnabled(research.current() != nullptr && !research.isReadOnly());
  connect(delete_, &QPushButton::clicked, this, [this] {
    if (onDelete_) onDelete_();
  });
  actions->addWidget(delete_);
  column->addLayout(actions);
  column->addStretch(1);
  setWidget(page);  // the scroll area deletes the page it held
}

// ---- The browser ----

AnnotationsView::AnnotationsView(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      stack_(new QStackedWidget(this)),
      noProject_(new EmptyState("text.bubble", tr(projects_view::noProjectTitle.data()),
                                tr(projects_view::noProjectMessage.data()), this)),
      split_(new YieldingSplitter(Qt::Horizontal, this)),
      scope_(new QComboBox(this)),
      capture_(new QComboBox(this)),
      newNote_(new QPushButton(symbolIcon("plus"), tr("New Project Note\u2026"), this)),
      listStack_(new QStackedWidget(this)),
      list_(new QListView(this)),
      listModel_(new AnnotationListModel(model, shown_, this)),
      listEmpty_(new EmptyState("text.bubble", tr(projects_view::noAnnotationsTitle.data()), QString(), this)),
      footer_(new PlainLabel(this)),
      detailStack_(new QStackedWidget(this)),
      noSelection_(new EmptyState("text.bubble", tr(projects_view::noSelectionTitle.data()),
                                  tr(projects_view::noSelectionMessage.data()), this)) {
  setObjectName(QStringLiteral("annotationsView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(stack_);

  // No project: one panel with "Go to Projects".
  noProject_->setObjectName(QStringLiteral("noProjectOpen"));
  auto* goToProjects = new QPushButton(tr("Go to Projects"), noProject_);
  goToProjects->setObjectName(QStringLiteral("goToProjectsButton"));
  goToProjects->setDefault(true);
  noProject_->addButton(goToProjects);
  connect(goToProjects, &QPushButton::clicked, this,
          [this] { model_.selection.set(WorkspaceSelection::of(WorkspaceSelection::Kind::projects)); });
  stack_->addWidget(noProject_);
  stack_->addWidget(split_);

  // The list column: filter bar, list, footer.
  auto* listColumn = new QWidget(split_);
  listColumn->setObjectName(QStringLiteral("annotationListColumn"));
  auto* columnLayout = new QVBoxLayout(listColumn);
  columnLayout->setContentsMargins(0, 0, 0, 0);
  columnLayout->setSpacing(0);
  auto* bar = new QHBoxLayout();
  bar->setContentsMargins(8, 5, 8, 5);
  bar->setSpacing(8);
  auto* showLabel = new PlainLabel(tr("Show"), listColumn);
  showLabel->setFont(ui::font(TextStyle::small));
  showLabel->setBuddy(scope_);
  scope_->setObjectName(QStringLiteral("scopeMenu"));
  scope_->setAccessibleName(tr("Show"));
  scope_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  for (const projects_view::AnnotationScope scope : projects_view::allAnnotationScopes) {
    scope_->addItem(tr(std::string(projects_view::scopeTitle(scope)).c_str()));
  }
  auto* captureLabel = new PlainLabel(tr("Capture"), listColumn);
  captureLabel->setFont(ui::font(TextStyle::small));
  captureLabel->setBuddy(capture_);
  capture_->setObjectName(QStringLiteral("captureMenu"));
  capture_->setAccessibleName(tr("Capture"));
  capture_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  newNote_->setObjectName(QStringLiteral("newProjectNoteButton"));
  newNote_->setAutoDefault(false);
  bar->addWidget(showLabel);
  bar->addWidget(scope_);
  bar->addWidget(captureLabel);
  bar->addWidget(capture_);
  bar->addStretch(1);
  bar->addWidget(newNote_);
  columnLayout->addLayout(bar);
  columnLayout->addWidget(horizontalDivider(listColumn));
  list_->setObjectName(QStringLiteral("annotationList"));
  list_->setAccessibleName(tr("Annotations"));
  list_->setModel(listModel_);
  list_->setItemDelegate(new AnnotationRowDelegate(*listModel_, list_));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setFrameShape(QFrame::NoFrame);
  // Rows are measured at the list's width, again when it changes; the first
  // screen is laid out before the rest.
  list_->setResizeMode(QListView::Adjust);
  list_->setLayoutMode(QListView::Batched);
  list_->setBatchSize(100);
  listEmpty_->setObjectName(QStringLiteral("noAnnotations"));
  listStack_->addWidget(list_);
  listStack_->addWidget(listEmpty_);
  columnLayout->addWidget(listStack_, 1);
  columnLayout->addWidget(horizontalDivider(listColumn));
  auto* footerRow = new QHBoxLayout();
  footerRow->setContentsMargins(8, 3, 8, 3);
  footerRow->setSpacing(8);
  footer_->setObjectName(QStringLiteral("annotationFooter"));
  footer_->setFont(ui::font(TextStyle::caption));
  setTextColour(footer_, Colour::secondaryLabel);
  auto* hint = new ElidedLabel(listColumn, Qt::ElideRight);
  hint->setObjectName(QStringLiteral("drawingsHint"));
  hint->setFullText(qstr(projects_view::footerHint()));
  plainToolTip(hint, hint->fullText());
  hint->setFont(ui::font(TextStyle::caption));
  setTextColour(hint, Colour::tertiaryLabel);
  footerRow->addWidget(footer_);
  footerRow->addSpacing(8);
  footerRow->addWidget(hint, 1, Qt::AlignRight);
  columnLayout->addLayout(footerRow);
  // At least 420 wide, and never narrower than its filter bar.
  columnLayout->addSpacerItem(new QSpacerItem(420, 0, QSizePolicy::Fixed, QSizePolicy::Minimum));

  // The detail pane, while the inspector is on.
  detailStack_->setObjectName(QStringLiteral("annotationDetailPane"));
  detailStack_->setMinimumWidth(280);
  detailStack_->setMaximumWidth(560);
  noSelection_->setObjectName(QStringLiteral("noAnnotationSelected"));
  detailStack_->addWidget(noSelection_);
  split_->setChildrenCollapsible(false);
  split_->addWidget(listColumn);
  split_->addWidget(detailStack_);
  split_->setStretchFactor(0, 1);
  split_->setStretchFactor(1, 0);
  split_->setSizes({600, 360});
  // With too little room beside the list, the detail steps aside.
  split_->setYieldingColumn(detailStack_);

  ResearchProjects& research = model_.research();
  connect(scope_, &QComboBox::activated, this,
          [this](int index) { setScope(projects_view::allAnnotationScopes[static_cast<std::size_t>(index)]); });
  connect(capture_, &QComboBox::activated, this, [this](int index) {
    if (index >= 0 && static_cast<std::size_t>(index) < choices_.size()) {
      setCaptureFilter(choices_[static_cast<std::size_t>(index)].captureID);
    }
  });
  connect(newNote_, &QPushButton::clicked, this, [&research] { research.annotateProject(); });
  connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& current) {
    const int row = current.row();
    if (selecting_ || row < 0 || static_cast<std::size_t>(row) >= shown_.size()) return;
    model_.research().selectedAnnotationID.set(shown_[static_cast<std::size_t>(row)].annotation.id);
  });
  connect(list_, &QListView::activated, this, [this](const QModelIndex& index) {
    const int row = index.row();
    if (row >= 0 && static_cast<std::size_t>(row) < shown_.size()) {
      primaryAction(shown_[static_cast<std::size_t>(row)].annotation.id);
    }
  });
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    std::optional<UUID> id;
    const int row = list_->indexAt(at).isValid() ? list_->indexAt(at).row() : list_->currentIndex().row();
    if (row >= 0 && static_cast<std::size_t>(row) < shown_.size()) id = shown_[static_cast<std::size_t>(row)].annotation.id;
    QMenu* menu = makeContextMenu(id, this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (menu->actions().isEmpty()) {
      menu->close();
      return;
    }
    menu->popup(list_->viewport()->mapToGlobal(at));
  });

  watch(this, {&research.current, &research.isReadOnly, &research.annotationSets, &research.captureItems,
               &research.items, &model_.lab().sessions, &model_.showInspector},
        [this] { refreshAll(); });
  watch(this, {&research.selectedAnnotationID}, [this] {
    followSelection();
    refreshDetail();
  });
  refreshAll();
}

QAbstractItemModel* AnnotationsView::listModel() const { return listModel_; }

EmptyState* AnnotationsView::noProjectState() const {
  return stack_->currentWidget() == noProject_ ? noProject_ : nullptr;
}

QWidget* AnnotationsView::detailPane() const {
  if (stack_->currentWidget() != split_ || detailStack_->isHidden()) return nullptr;
  return detailStack_->currentWidget();
}

void AnnotationsView::setScope(projects_view::AnnotationScope scope) {
  filter_.scope = scope;
  rebuildList();
}

void AnnotationsView::setCaptureFilter(std::optional<UUID> capture) {
  filter_.captureFilter = capture;
  refreshCaptureMenu();
  rebuildList();
}

void AnnotationsView::refreshAll() {
  const ResearchProjects& research = model_.research();
  const bool open = research.current() != nullptr;
  stack_->setCurrentWidget(open ? static_cast<QWidget*>(split_) : noProject_);
  split_->setColumnWanted(model_.showInspector());
  newNote_->setEnabled(open && !research.isReadOnly());
  refreshCaptureMenu();
  rebuildList();
  if (panelsChanged_) panelsChanged_();
  refreshDetail();
}

QString AnnotationsView::whyPanelCannotShow(Panel panel) const {
  if (panel != Panel::inspector) return {};
  if (model_.research().current() == nullptr) return tr("Open a project to show the annotation's detail");
  return inspectorRoomProblem(*split_);
}

void AnnotationsView::setOnPanelsChanged(std::function<void()> changed) {
  panelsChanged_ = std::move(changed);
  split_->setOnFitChanged([this] {
    if (panelsChanged_) panelsChanged_();
  });
}

void AnnotationsView::refreshCaptureMenu() {
  const ResearchProjects& research = model_.research();
  choices_ = projects_view::captureChoices(research.captureItems(),
                                           [&research](const UUID& id) { return research.captureItemName(id); });
  const QSignalBlocker block(capture_);
  capture_->clear();
  int current = -1;
  for (std::size_t i = 0; i < choices_.size(); ++i) {
    const projects_view::CaptureChoice& choice = choices_[i];
    // Item names are shown verbatim; only "All Captures" is ours.
    capture_->addItem(choice.captureID ? qstr(choice.label) : tr(projects_view::allCapturesChoice.data()));
    if (choice.captureID == filter_.captureFilter) current = static_cast<int>(i);
  }
  // A chosen capture that is no longer offered keeps filtering; the menu
  // shows it by its UUID.
  if (current < 0 && filter_.captureFilter) {
    capture_->addItem(qstr(filter_.captureFilter->text()));
    choices_.push_back({filter_.captureFilter, filter_.captureFilter->text()});
    current = capture_->count() - 1;
  }
  capture_->setCurrentIndex(std::max(current, 0));
}

void AnnotationsView::rebuildList() {
  ++rebuilds_;
  const ResearchProjects& research = model_.research();
  {
    const QSignalBlocker block(scope_);
    scope_->setCurrentIndex(static_cast<int>(filter_.scope));
  }
  const std::vector<ProjectAnnotation> all = research.allAnnotations();
  selecting_ = true;
  listModel_->beginChange();
  shown_ = projects_view::shownAnnotations(all, filter_, [&research](const Annotation& a) { return research.check(a); });
  listModel_->endChange();
  selecting_ = false;
  listStack_->setCurrentWidget(shown_.empty() ? static_cast<QWidget*>(listEmpty_) : list_);
  listEmpty_->setTexts(tr(projects_view::noAnnotationsTitle.data()),
                       all.empty() ? tr(projects_view::noAnnotationsMessage.data())
                                   : tr(projects_view::noMatchMessage.data()));
  footer_->setText(qstr(projects_view::footerCount(shown_.size(), all.size())));
  followSelection();
}

void AnnotationsView::followSelection() {
  const std::optional<UUID>& selected = model_.research().selectedAnnotationID();
  int row = -1;
  for (std::size_t i = 0; selected && i < shown_.size(); ++i) {
    if (shown_[i].annotation.id == *selected) row = static_cast<int>(i);
  }
  selecting_ = true;
  // A selected annotation the filter hides is not marked.
  if (row < 0) {
    list_->selectionModel()->clear();
  } else if (list_->currentIndex().row() != row) {
    list_->setCurrentIndex(listModel_->index(row));
  }
  selecting_ = false;
}

void AnnotationsView::refreshDetail() {
  if (!model_.showInspector() || model_.research().current() == nullptr) return;
  const ResearchProjects& research = model_.research();
  const std::optional<ProjectAnnotation> entry =
      projects_view::entryWithID(research.allAnnotations(), research.selectedAnnotationID());
  if (detail_ && (!entry || detail_->annotation() != entry->annotation)) {
    detailStack_->removeWidget(detail_);
    detail_->deleteLater();
    detail_ = nullptr;
  }
  if (entry && !detail_) {
    const ProjectAnnotation pending = *entry;
    detail_ = new AnnotationDetail(model_, entry->setID, entry->annotation,
                                   [this, pending] { confirmDelete(pending); }, detailStack_);
    detailStack_->addWidget(detail_);
  }
  detailStack_->setCurrentWidget(detail_ ? static_cast<QWidget*>(detail_) : noSelection_);
}

QMenu* AnnotationsView::makeContextMenu(const std::optional<UUID>& id, QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("annotationMenu"));
  const ResearchProjects& research = model_.research();
  const std::optional<ProjectAnnotation> entry = projects_view::entryWithID(research.allAnnotations(), id);
  if (!entry) return menu;
  const Annotation annotation = entry->annotation;
  if (projects_view::canShowInInspector(annotation)) {
    menu->addAction(symbolIcon("list.bullet.below.rectangle"), tr("Show in Protocol Inspector"), this,
                    [this, annotation] { showInInspector(model_, annotation); });
  }
  menu->addAction(tr("Copy Text"), this, [annotation] {
    // Plain text only: the clipboard loses whatever it held.
    QApplication::clipboard()->clear();
    QApplication::clipboard()->setText(qstr(annotation.content.text));
  });
  menu->addSeparator();
  QAction* remove = menu->addAction(symbolIcon("trash"), tr("Delete\u2026"), this,
                                    [this, pending = *entry] { confirmDelete(pending); });
  remove->setEnabled(research.current() != nullptr && !research.isReadOnly());
  return menu;
}

void AnnotationsView::primaryAction(const std::optional<UUID>& id) {
  const std::optional<ProjectAnnotation> entry = projects_view::entryWithID(model_.research().allAnnotations(), id);
  if (entry && projects_view::canShowInInspector(entry->annotation)) showInInspector(model_, entry->annotation);
}

void AnnotationsView::confirmDelete(const ProjectAnnotation& entry) {
  if (deleteAlert_) {
    deleteAlert_->disconnect(this);
    deleteAlert_->close();
  }
  deleting_ = entry;
  deleteAlert_ = projects_view_widgets::alertBox(this, tr(projects_view::deleteTitle.data()),
                                                 tr(projects_view::deleteMessage.data()));
  deleteAlert_->setObjectName(QStringLiteral("deleteAnnotationAlert"));
  auto* remove = deleteAlert_->addButton(tr("Delete Annotation"), QMessageBox::DestructiveRole);
  remove->setObjectName(QStringLiteral("deleteAnnotationButton"));
  auto* cancel = deleteAlert_->addButton(QMessageBox::Cancel);
  deleteAlert_->setDefaultButton(cancel);
  deleteAlert_->setEscapeButton(cancel);
  connect(deleteAlert_, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* clicked) {
    if (clicked != remove || !deleting_) return;
    const ProjectAnnotation pending = *deleting_;
    model_.research().deleteAnnotation(pending.annotation, pending.setID);
  });
  connect(deleteAlert_, &QDialog::finished, this, [this] { deleting_.reset(); });
  deleteAlert_->open();
}

}  // namespace pollwick::ui
