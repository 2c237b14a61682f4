#include <QAbstractTextDocumentLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

#include "pollwick/app_lab/lab.hpp"
#include "pollwick/app_research/research_texts.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"
#include "pollwick/ui_projects/project_detail.hpp"

namespace pollwick::ui {

namespace project_item_inspector {

// A caption line with a tinted symbol before it.
QWidget* symbolLine(std::string_view symbol, const QString& text, Colour role, const char* name, QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setObjectName(QString::fromLatin1(name));
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  auto* icon = new QLabel(line);
  icon->setPixmap(symbolPixmap(symbol, 12, colour(role), line->devicePixelRatioF()));
  auto* label = new PlainLabel(text, line);
  label->setFont(ui::font(TextStyle::caption));
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setTextColour(label, role);
  layout->addWidget(icon, 0, Qt::AlignTop);
  layout->addWidget(label, 1);
  return line;
}

// A fact's value: selectable as it is, wrapped at any character (paths and
// digests have no spaces) where a word doesn't fit, as high as its lines.
class WrappedValue final : public QPlainTextEdit {
 public:
  WrappedValue(const QString& text, QWidget* parent) : QPlainTextEdit(text, parent) {
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setFont(monospacedFont(TextStyle::small));
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setMinimumWidth(40);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    document()->setDocumentMargin(0);
    fitHeight();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QPlainTextEdit::resizeEvent(event);
    fitHeight();
  }

 private:
  void fitHeight() {
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
      lines += block.layout() && block.layout()->lineCount() > 0 ? block.layout()->lineCount() : 1;
    }
    const int height = fontMetrics().lineSpacing() * std::max(lines, 1) + 2;
    if (this->height() != height) setFixedHeight(height);
  }
};

QWidget* factsGrid(const std::vector<projects_view::FactRow>& rows, QWidget* parent) {
  auto* grid = new QWidget(parent);
  grid->setObjectName(QStringLiteral("itemFacts"));
  auto* layout = new QGridLayout(grid);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setHorizontalSpacing(8);
  layout->setVerticalSpacing(4);
  layout->setColumnStretch(1, 1);
  int row = 0;
  for (const projects_view::FactRow& fact : rows) {
    auto* label = new PlainLabel(ProjectItemInspector::tr(fact.label.c_str()), grid);
    label->setFont(ui::font(TextStyle::small));
    label->setFixedWidth(90);
    setTextColour(label, Colour::secondaryLabel);
    auto* value = new WrappedValue(qstr(fact.value), grid);
    value->setObjectName(QStringLiteral("factValue"));
    value->setAccessibleName(label->text());
    layout->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(value, row, 1);
    ++row;
  }
  return grid;
}

}  // namespace project_item_inspector

using namespace project_item_inspector;

ProjectItemInspector::ProjectItemInspector(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      empty_(new EmptyState("doc", tr(projects_view::noItemTitle.data()), tr(projects_view::noItemMessage.data()), this)),
      scroll_(new QScrollArea(this)) {
  setObjectName(QStringLiteral("projectItemInspector"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(empty_);
  layout->addWidget(scroll_);
  empty_->setObjectName(QStringLiteral("noItemSelected"));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ResearchProjects& research = model_.research();
  watch(this,
        {&research.selectedItemID, &research.items, &research.verification, &research.captureItems,
         &research.annotationSets},
        [this] { refresh(); });
  refresh();
}

bool ProjectItemInspector::showsItem() const { return !scroll_->isHidden(); }

void ProjectItemInspector::refresh() {
  ++refreshes_;
  const ResearchProjects& research = model_.research();
  const std::optional<ResearchProjectItem> item = research.selectedItem();
  empty_->setVisible(!item);
  scroll_->setVisible(item.has_value());
  if (!item) {
    if (page_) scroll_->takeWidget()->deleteLater();
    page_ = nullptr;
    return;
  }
  auto* page = new QWidget();
  page->setObjectName(QStringLiteral("itemPage"));
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(12);
  column->addWidget(symbolLine(symbolName(item->kind), tr(std::string(title(item->kind)).c_str()),
                               Colour::secondaryLabel, "itemKind", page));
  auto* name = new PlainLabel(qstr(item->displayName), page);
  name->setObjectName(QStringLiteral("itemName"));
  name->setFont(ui::font(TextStyle::headline));
  name->setWordWrap(true);
  name->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(name);

  column->addWidget(factsGrid(projects_view::inspectorFacts(*item, [](Date date) {
                                return abbreviatedDateTimeText(date, QLocale(), TimeStyle::standard).toStdString();
                              }),
                              page));

  const std::vector<std::string> problems = projects_view::integrityLines(item->id, research.verification());
  if (problems.empty()) {
    column->addWidget(symbolLine("checkmark.shield", tr(projects_view::healthyItemLine.data()), Colour::green,
                                 "integrityHealthy", page));
  }
  for (const std::string& line : problems) {
    column->addWidget(symbolLine("exclamationmark.triangle", qstr(line), Colour::red, "integrityProblem", page));
  }
  auto* note = new PlainLabel(tr(projects_view::handlingNote(item->kind).data()), page);
  note->setObjectName(QStringLiteral("handlingNote"));
  note->setFont(ui::font(TextStyle::caption));
  note->setWordWrap(true);
  setTextColour(note, Colour::secondaryLabel);
  column->addWidget(note);

  const auto matching =
      projects_view::matchingAnnotations(item->id, research.allAnnotations(), research.captureItems());
  if (!matching.empty()) {
    column->addWidget(horizontalDivider(page));
    auto* heading = new PlainLabel(tr("Annotations (%1)").arg(matching.size()), page);
    heading->setObjectName(QStringLiteral("annotationsTitle"));
    heading->setFont(ui::font(TextStyle::headline));
    column->addWidget(heading);
    for (const ProjectAnnotation& entry : matching) column->addWidget(new AnnotationRow(model_, entry.annotation, true, page));
  }
  column->addStretch(1);
  page_ = page;
  scroll_->setWidget(page);  // the scroll area deletes the page it held
}

}  // namespace pollwick::ui
