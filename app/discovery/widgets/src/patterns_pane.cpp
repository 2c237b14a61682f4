#include "pollwick/ui_discovery/patterns_pane.hpp"

#include <algorithm>

#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolTip>
#include <QVBoxLayout>

#include "pollwick/app_discovery/discovery_workspace.hpp"
#include "pollwick/app_discovery/patterns_view.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/ui_discovery/candidate_badges.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/elided_label.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"

namespace pollwick::ui {

namespace pt = discovery_pane::patterns_texts;

namespace patterns_pane_detail {

constexpr int cellWidth = 20;
constexpr int cellHeight = 16;
constexpr int cellSpacing = 3;
constexpr int offsetHeight = 11;

// The offset cells of one finding, painted in a row: the offset above a
// small box with the cell text, coloured by its fill; the tooltip of the
// cell under the pointer.
class OffsetStrip final : public QWidget {
 public:
  OffsetStrip(std::vector<OffsetVariation> cells, QWidget* parent) : QWidget(parent), cells_(std::move(cells)) {
    setObjectName(QStringLiteral("offsetStrip"));
    const int n = static_cast<int>(cells_.size());
    setFixedSize(std::max(0, n * (cellWidth + cellSpacing) - cellSpacing), offsetHeight + 2 + cellHeight);
  }

  // The cell at `x`, if any.
  const OffsetVariation* cellAt(int x) const {
    if (x < 0) return nullptr;
    const auto i = static_cast<std::size_t>(x / (cellWidth + cellSpacing));
    if (i >= cells_.size() || x % (cellWidth + cellSpacing) >= cellWidth) return nullptr;
    return &cells_[i];
  }

 protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::ToolTip) {
      auto* help = static_cast<QHelpEvent*>(event);
      if (const OffsetVariation* v = cellAt(help->pos().x())) {
        QToolTip::showText(help->globalPos(), plainToolTipText(qstr(discovery_pane::offsetHelp(*v))), this);
      } else {
        QToolTip::hideText();
      }
      return true;
    }
    return QWidget::event(event);
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont offsetFont = monospacedFont(8);
    const QFont valueFont = monospacedFont(TextStyle::caption);
    const QColor orange = colour(Colour::orange);
    QColor accent = colour(Colour::accent);
    accent.setAlphaF(0.15f);
    QColor orangeFill = orange;
    orangeFill.setAlphaF(0.35f);
    int x = 0;
    for (const OffsetVariation& v : cells_) {
      painter.setFont(offsetFont);
      painter.setPen(colour(Colour::tertiaryLabel));
      painter.drawText(QRect(x, 0, cellWidth, offsetHeight), Qt::AlignCenter, QString::number(v.offset));
      const QRectF box(x + 0.5, offsetHeight + 2 + 0.5, cellWidth - 1, cellHeight - 1);
      switch (discovery_pane::cellFill(v)) {
        case discovery_pane::CellFill::orange:
          painter.setBrush(orangeFill);
          painter.setPen(QPen(orange, 1));
          break;
        case discovery_pane::CellFill::accent:
          painter.setBrush(accent);
          painter.setPen(Qt::NoPen);
          break;
        case discovery_pane::CellFill::none:
          painter.setBrush(Qt::NoBrush);
          painter.setPen(Qt::NoPen);
          break;
      }
      painter.drawRoundedRect(box, 2, 2);
      painter.setFont(valueFont);
      painter.setPen(colour(Colour::label));
      painter.drawText(box, Qt::AlignCenter, qstr(discovery_pane::cellText(v)));
      x += cellWidth + cellSpacing;
    }
  }

 private:
  std::vector<OffsetVariation> cells_;
};

PlainLabel* line(const QString& text, QFont font, Colour tint, QWidget* parent) {
  auto* label = new PlainLabel(text, parent);
  label->setFont(font);
  label->setWordWrap(true);
  setTextColour(label, tint);
  return label;
}

// A finding row: the title monospaced on one line, shortened in the middle,
// then the detail in the caption size, dimmed.
QWidget* findingRow(const std::string& title, const std::string& detail, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("findingRow"));
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(0, 2, 0, 2);
  column->setSpacing(1);
  auto* head = new ElidedLabel(row);
  head->setFont(monospacedFont(TextStyle::small));
  head->setFullText(qstr(title));
  column->addWidget(head);
  column->addWidget(line(qstr(detail), ui::font(TextStyle::caption), Colour::secondaryLabel, row));
  return row;
}

}  // namespace patterns_pane_detail

namespace ppd = patterns_pane_detail;

ByteVariationRow::ByteVariationRow(const ByteVariationFinding& f, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("byteVariationRow"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 2, 0, 2);
  column->setSpacing(3);
  column->addWidget(ppd::line(qstr(f.group), monospacedFont(TextStyle::callout), Colour::label, this));
  column->addWidget(
      ppd::line(qstr(discovery_pane::byteVariationSummary(f)), ui::font(TextStyle::caption), Colour::secondaryLabel, this));
  const std::size_t shown = std::min(f.offsets.size(), discovery_pane::maxOffsetCells);
  auto* strip = new ppd::OffsetStrip({f.offsets.begin(), f.offsets.begin() + static_cast<std::ptrdiff_t>(shown)}, this);
  strip_ = strip;
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("offsetStripScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(strip);
  scroll->setFixedHeight(strip->height() + scroll->horizontalScrollBar()->sizeHint().height());
  scroll->setAccessibleName(candidateText("Offsets"));
  column->addWidget(scroll);
  if (const auto note = discovery_pane::separationNote(f)) {
    auto* orange = ppd::line(qstr(*note), ui::font(TextStyle::caption), Colour::orange, this);
    orange->setObjectName(QStringLiteral("separationNote"));
    column->addWidget(orange);
  }
}

PatternsPane::PatternsPane(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("patternsPane"));
  stack_ = new QStackedWidget(this);
  empty_ = new EmptyState(pt::emptySymbol, candidateText(pt::emptyTitle), candidateText(pt::emptyMessage), stack_);
  empty_->setObjectName(QStringLiteral("patternsNotAnalyzed"));
  stack_->addWidget(empty_);
  scroll_ = new QScrollArea(stack_);
  scroll_->setObjectName(QStringLiteral("patternsList"));
  scroll_->setAccessibleName(candidateText("Patterns"));
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  stack_->addWidget(scroll_);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(stack_);

  Lab& lab = model_.lab();
  watch(this, {&lab.currentDiscoveryID, &lab.discoveryReports}, [this] { refresh(); });
  refresh();
}

void PatternsPane::refresh() {
  Lab& lab = model_.lab();
  const DiscoverySession* session = discovery_pane::currentSession(lab);
  const auto& reports = lab.discoveryReports();
  const auto found = session != nullptr ? reports.find(session->id) : reports.end();
  sections_.clear();
  if (found == reports.end()) {
    if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
    stack_->setCurrentWidget(empty_);
    return;
  }
  const DiscoveryReport& r = found->second;
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("patternsContent"));
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(12, 8, 12, 12);
  column->setSpacing(8);
  for (const discovery_pane::PatternSectionSpec& spec : discovery_pane::patternSections(r)) {
    auto* section = new DetailSection(candidateText(spec.header), content);
    section->setObjectName(QStringLiteral("patternSection"));
    sections_.push_back(section);
    if (spec.emptyRow) {
      auto* none = ppd::line(candidateText(*spec.emptyRow), ui::font(TextStyle::small), Colour::secondaryLabel, section);
      none->setObjectName(QStringLiteral("patternsNone"));
      section->addWidget(none);
    }
    for (std::size_t i = 0; i < spec.rows; ++i) {
      switch (spec.section) {
        case discovery_pane::PatternSection::repeated:
          section->addWidget(ppd::findingRow(r.repeated[i].key.displayLabel(),
                                             discovery_pane::repeatedDetail(r.repeated[i]), section));
          break;
        case discovery_pane::PatternSection::unique:
          section->addWidget(
              ppd::findingRow(r.unique[i].key.displayLabel(), discovery_pane::uniqueDetail(r.unique[i]), section));
          break;
        case discovery_pane::PatternSection::byteVariation:
          section->addWidget(new ByteVariationRow(r.byteVariations[i], section));
          break;
        case discovery_pane::PatternSection::sequences: {
          const SequenceFinding& s = r.sequences[i];
          auto* block = new QWidget(section);
          block->setObjectName(QStringLiteral("sequenceBlock"));
          auto* lines = new QVBoxLayout(block);
          lines->setContentsMargins(0, 2, 0, 2);
          lines->setSpacing(1);
          QFont headline = ui::font(TextStyle::callout);
          headline.setWeight(QFont::Medium);
          lines->addWidget(ppd::line(qstr(discovery_pane::sequenceHeadline(s)), headline, Colour::label, block));
          lines->addWidget(ppd::line(qstr(discovery_pane::sequenceOrderLine(s)), ui::font(TextStyle::caption),
                                     Colour::secondaryLabel, block));
          const std::size_t steps = std::min(s.commonSequence.size(), discovery_pane::maxSequenceSteps);
          for (std::size_t k = 0; k < steps; ++k) {
            lines->addWidget(ppd::line(qstr(discovery_pane::sequenceStepLine(k + 1, s.commonSequence[k])),
                                       monospacedFont(TextStyle::caption), Colour::label, block));
          }
          section->addWidget(block);
          break;
        }
        case discovery_pane::PatternSection::timing:
          section->addWidget(
              ppd::findingRow(r.timing[i].key.displayLabel(), discovery_pane::timingDetail(r.timing[i]), section));
          break;
        case discovery_pane::PatternSection::requestResponse:
          section->addWidget(ppd::findingRow(discovery_pane::requestResponseTitle(r.requestResponse[i]),
                                             discovery_pane::requestResponseDetail(r.requestResponse[i]), section));
          break;
        case discovery_pane::PatternSection::unconfirmed: {
          auto* row = new QWidget(section);
          auto* items = new QHBoxLayout(row);
          items->setContentsMargins(0, 1, 0, 1);
          items->setSpacing(6);
          auto* symbol = new QLabel(row);
          symbol->setPixmap(symbolIcon(pt::openQuestionSymbol).pixmap(14, 14));
          items->addWidget(symbol, 0, Qt::AlignTop);
          items->addWidget(ppd::line(qstr(r.openQuestions[i]), ui::font(TextStyle::callout), Colour::label, row), 1);
          section->addWidget(row);
          break;
        }
      }
    }
    column->addWidget(section);
  }
  column->addStretch(1);
  if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
  scroll_->setWidget(content);
  stack_->setCurrentWidget(scroll_);
}

}  // namespace pollwick::ui
