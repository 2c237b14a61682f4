#include <algorithm>
#include <memory>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTextBlock>
#include <QVBoxLayout>

#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/reason_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/watch.hpp"
#include "report_studio_parts.hpp"

namespace pollwick::ui {

namespace Sources = ::pollwick::ReportSources;

GrowingTextEdit::GrowingTextEdit(const QString& placeholder, int minLines, int maxLines, QWidget* parent)
    : QPlainTextEdit(parent), minLines_(minLines), maxLines_(maxLines) {
  setPlaceholderText(placeholder);
  setAccessibleName(placeholder);
  setTabChangesFocus(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(this, &QPlainTextEdit::textChanged, this, [this] { fit(); });
  fit();
}

void GrowingTextEdit::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  fit();  // a new width wraps the lines anew
}

void GrowingTextEdit::fit() {
  int lines = 0;
  const qreal lineHeight = fontMetrics().lineSpacing();
  for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
    lines += block.layout() && block.layout()->lineCount() > 0 ? block.layout()->lineCount() : 1;
  }
  lines = std::clamp(lines, minLines_, maxLines_);
  const int frame = static_cast<int>(document()->documentMargin() * 2) + frameWidth() * 2 + 2;
  setFixedHeight(static_cast<int>(lines * lineHeight) + frame);
}

QComboBox* makeSourcePicker(const Sources::Picker& picker, ReportStudioState& state, QWidget* parent) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(QStringLiteral("sourcePicker"));
  combo->setAccessibleName(qstr(picker.label));
  combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  combo->setMinimumContentsLength(12);
  auto* items = new QStandardItemModel(combo);
  QFont bold = combo->font();
  bold.setBold(true);
  for (const auto& row : picker.rows) {
    auto* item = new QStandardItem(qstr(row.label));
    item->setEditable(false);
    item->setToolTip(plainToolTipText(qstr(row.label)));
    if (row.heading) {
      item->setFont(bold);
      item->setFlags(Qt::NoItemFlags);
    }
    items->appendRow(item);
  }
  combo->setModel(items);
  combo->setCurrentIndex(picker.selected ? static_cast<int>(*picker.selected) : -1);
  auto rows = std::make_shared<std::vector<Sources::Row>>(picker.rows);
  QObject::connect(combo, &QComboBox::activated, combo, [&state, field = picker.field, rows](int index) {
    if (index < 0 || index >= static_cast<int>(rows->size())) return;
    const auto& row = (*rows)[static_cast<std::size_t>(index)];
    if (!row.heading) Sources::choose(state, field, row.value);
  });
  return combo;
}

namespace {

// A label on the leading side and its control taking the rest of the row.
QWidget* labelledRow(const QString& label, QWidget* control, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* name = new QLabel(label, row);
  name->setMinimumWidth(64);
  layout->addWidget(name);
  control->setParent(row);
  layout->addWidget(control, 1);
  return row;
}

// The experiment's field, bound to `text` both ways: typing writes the state
// (clearing nothing), a change of the state (a session chosen) shows in it.
GrowingTextEdit* boundField(const QString& placeholder, Property<std::string>& text, QWidget* parent) {
  auto* edit = new GrowingTextEdit(placeholder, 2, 4, parent);
  edit->setPlainText(qstr(text()));
  QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit, &text] { text.set(edit->toPlainText().toStdString()); });
  watch(edit, {&text}, [edit, &text] {
    if (edit->toPlainText().toStdString() != text()) edit->setPlainText(qstr(text()));
  });
  return edit;
}

}  // namespace

QWidget* makeSourceSection(const std::vector<Sources::Item>& items, ReportStudioState& state,
                           const std::function<void()>& openSnapshots, QWidget* parent) {
  auto* section = new QWidget(parent);
  section->setObjectName(QStringLiteral("sourceSection"));
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  const QColor secondary = colour(Colour::secondaryLabel);
  for (const auto& item : items) {
    if (const auto* picker = std::get_if<Sources::Picker>(&item)) {
      column->addWidget(labelledRow(qstr(picker->label), makeSourcePicker(*picker, state, section), section));
    } else if (const auto* note = std::get_if<Sources::Note>(&item)) {
      auto* reason = new ReasonText(qstr(note->text), note->symbol, secondary, section);
      reason->setObjectName(QStringLiteral("sourceNote"));
      column->addWidget(reason);
    } else if (std::holds_alternative<Sources::OpenSnapshots>(item)) {
      auto* button = new QPushButton(QStringLiteral("Open Snapshot…"), section);
      button->setObjectName(QStringLiteral("openSnapshot"));
      QObject::connect(button, &QPushButton::clicked, section, openSnapshots);
      auto* row = new QHBoxLayout;
      row->addWidget(button);
      row->addStretch(1);
      column->addLayout(row);
      auto* caption = new PlainLabel(qstr(Sources::snapshotCaption), section);
      caption->setWordWrap(true);
      caption->setFont(font(TextStyle::caption));
      setTextColour(caption, Colour::secondaryLabel);
      column->addWidget(caption);
    } else if (const auto* fact = std::get_if<Sources::Fact>(&item)) {
      auto* value = new PlainLabel(qstr(fact->value), section);
      value->setObjectName(QStringLiteral("captureCondition"));
      setTextColour(value, Colour::secondaryLabel);
      column->addWidget(labelledRow(qstr(fact->label), value, section));
    } else if (std::holds_alternative<Sources::ExperimentFields>(item)) {
      auto* hypothesis = boundField(QStringLiteral("Hypothesis (the session's purpose if empty)"), state.hypothesis, section);
      hypothesis->setObjectName(QStringLiteral("hypothesis"));
      column->addWidget(hypothesis);
      auto* conclusion = boundField(QStringLiteral("Conclusion (optional)"), state.conclusion, section);
      conclusion->setObjectName(QStringLiteral("conclusion"));
      column->addWidget(conclusion);
    }
  }
  return section;
}

}  // namespace pollwick::ui
