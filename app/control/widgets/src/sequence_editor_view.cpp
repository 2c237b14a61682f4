#include "pollwick/ui_control/sequence_editor_view.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDataStream>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIODevice>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include "pollwick/app_control/test_sequences.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/automation/example_sequences.hpp"
#include "pollwick/app_shell/generated_files.hpp"
#include "pollwick/ui_control/run_log_view.hpp"
#include "pollwick/ui_kit/content_width_scroll.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_kit/elided_combo_box.hpp"
#include "pollwick/ui_kit/elided_label.hpp"
#include "pollwick/ui_kit/flow_layout.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/reason_text.hpp"
#include "pollwick/ui_kit/save_panel.hpp"
#include "pollwick/ui_kit/status_tag.hpp"
#include "pollwick/ui_kit/stepper.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"
#include "pollwick/ui_shell/project_attach_panels.hpp"

namespace pollwick::ui {
namespace {

const QString stepRowsMime = QStringLiteral("application/x-pollwick-step-rows");

QLabel* captionLabel(const QString& text, Colour tint, QWidget* parent, TextStyle style = TextStyle::caption) {
  auto* label = new PlainLabel(text, parent);
  label->setFont(ui::font(style));
  label->setWordWrap(true);
  setTextColour(label, tint);
  return label;
}

// Puts the items in the picker unless it holds them already (a redraw must
// not close its open list), then shows `current` (-1: its placeholder).
void fillPicker(QComboBox* picker, const QList<std::pair<QString, QVariant>>& items, int current) {
  bool same = picker->count() == items.size();
  for (int i = 0; same && i < items.size(); ++i) {
    same = picker->itemText(i) == items[i].first && picker->itemData(i) == items[i].second;
  }
  if (!same) {
    picker->clear();
    for (const auto& [text, data] : items) picker->addItem(text, data);
  }
  if (picker->currentIndex() != current) picker->setCurrentIndex(current);
}

// A stepper whose label is a title of its own ("Repeat 5 times"), on a row.
QWidget* stepperRow(QLabel* title, Stepper* stepper, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->addWidget(title);
  h->addWidget(stepper);
  h->addStretch(1);
  return row;
}

// The running step's mark. The list is disabled while a run goes, and a
// label would draw its pixmap greyed with it; the mark keeps its colour.
class RunningMarker final : public QWidget {
 public:
  RunningMarker(QPixmap pixmap, QWidget* parent) : QWidget(parent), pixmap_(std::move(pixmap)) {
    setFixedSize(pixmap_.deviceIndependentSize().toSize());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.drawPixmap(0, 0, pixmap_);
  }

 private:
  QPixmap pixmap_;
};

// One row of the step list, drawn over the list's own row (mouse events go
// through to the list, so that selection and dragging work as usual).
QWidget* stepRowWidget(const sequences::StepRow& row, QWidget* parent) {
  auto* w = new QWidget(parent);
  w->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(4, 0, 4, 0);
  h->setSpacing(6);
  auto* number = new QLabel(QString::fromStdString(row.number), w);
  number->setFont(monospacedFont(TextStyle::small));
  number->setFixedWidth(26);
  number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  setTextColour(number, Colour::secondaryLabel);
  h->addWidget(number);
  auto* text = new PlainLabel(qstr(row.text), w);
  text->setObjectName(QStringLiteral("stepText"));
  h->addWidget(text);
  if (!row.timeout.empty()) {
    auto* timeout = captionLabel(qstr(row.timeout), Colour::secondaryLabel, w);
    timeout->setWordWrap(false);
    h->addWidget(timeout);
  }
  h->addStretch(1);
  if (row.tag) h->addWidget(new StatusTag(*row.tag, w));
  if (row.running) {
    auto* marker = new RunningMarker(symbolPixmap("play.fill", 10, colour(Colour::blue), w->devicePixelRatioF()), w);
    marker->setObjectName(QStringLiteral("runningStep"));
    marker->setAccessibleName(qstr(sequences::runningLabel));
    h->addWidget(marker);
  }
  return w;
}

}  // namespace

// ---- StepListModel ----

StepListModel::StepListModel(sequences::SequenceEditor& editor, QObject* parent)
    : QAbstractListModel(parent), editor_(editor), rows_(editor.stepRows()) {}

int StepListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant StepListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const sequences::StepRow& row = rows_[static_cast<std::size_t>(index.row())];
  if (role == Qt::AccessibleTextRole || role == Qt::ToolTipRole) {
    return qstr(row.number + " " + row.text + (row.timeout.empty() ? "" : " " + row.timeout));
  }
  return {};
}

Qt::ItemFlags StepListModel::flags(const QModelIndex& index) const {
  const Qt::ItemFlags base = QAbstractListModel::flags(index);
  return index.isValid() ? base | Qt::ItemIsDragEnabled : base | Qt::ItemIsDropEnabled;
}

bool StepListModel::moveRows(const QModelIndex& sourceParent, int sourceRow, int count,
                             const QModelIndex& destinationParent, int destinationChild) {
  if (sourceParent.isValid() || destinationParent.isValid() || count <= 0 || sourceRow < 0 ||
      sourceRow + count > rowCount() || destinationChild < 0 || destinationChild > rowCount()) {
    return false;
  }
  if (destinationChild >= sourceRow && destinationChild <= sourceRow + count) return false;  // stays
  std::vector<std::size_t> sources;
  for (int i = 0; i < count; ++i) sources.push_back(static_cast<std::size_t>(sourceRow + i));
  beginMoveRows(sourceParent, sourceRow, sourceRow + count - 1, destinationParent, destinationChild);
  editor_.moveSteps(sources, static_cast<std::size_t>(destinationChild));
  rows_ = editor_.stepRows();
  endMoveRows();
  return true;
}

Qt::DropActions StepListModel::supportedDropActions() const { return Qt::CopyAction | Qt::MoveAction; }
// Copy, so that the view never removes the dragged rows itself after the
// drop: the drop has moved them already.
Qt::DropActions StepListModel::supportedDragActions() const { return Qt::CopyAction; }

QStringList StepListModel::mimeTypes() const { return {stepRowsMime}; }

QMimeData* StepListModel::mimeData(const QModelIndexList& indexes) const {
  QByteArray encoded;
  QDataStream out(&encoded, QIODevice::WriteOnly);
  for (const QModelIndex& index : indexes) out << index.row();
  auto* data = new QMimeData;
  data->setData(stepRowsMime, encoded);
  return data;
}

bool StepListModel::dropMimeData(const QMimeData* data, Qt::DropAction, int row, int, const QModelIndex& parent) {
  if (data == nullptr || !data->hasFormat(stepRowsMime)) return false;
  QByteArray encoded = data->data(stepRowsMime);
  QDataStream in(&encoded, QIODevice::ReadOnly);
  std::vector<std::size_t> sources;
  while (!in.atEnd()) {
    int r = -1;
    in >> r;
    if (r >= 0 && r < rowCount()) sources.push_back(static_cast<std::size_t>(r));
  }
  if (sources.empty()) return false;
  const int destination = row >= 0 ? row : parent.isValid() ? parent.row() : rowCount();
  beginResetModel();
  editor_.moveSteps(sources, static_cast<std::size_t>(destination));
  rows_ = editor_.stepRows();
  endResetModel();
  return true;
}

void StepListModel::refresh() {
  std::vector<sequences::StepRow> rows = editor_.stepRows();
  if (rows.size() != rows_.size()) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    return;
  }
  if (rows == rows_) return;
  rows_ = std::move(rows);
  if (!rows_.empty()) Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

// ---- StepInspector ----

StepInspector::StepInspector(const TestStep& step, const DeviceProfile* profile, Write write, QWidget* parent)
    : QWidget(parent), step_(step), write_(std::move(write)) {
  namespace in = sequences::step_inspector;
  setObjectName(QStringLiteral("stepInspector"));
  auto* form = new QFormLayout(this);
  form->setContentsMargins(12, 10, 12, 10);
  form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
  // In a narrow column a field goes below its label rather than being cut.
  form->setRowWrapPolicy(QFormLayout::WrapLongRows);

  if (const auto* command = std::get_if<TestStep::Command>(&step_.kind)) {
    // A long command name ends in "…"; the box never widens the pane.
    auto* picker = new ElidedComboBox(this);
    picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    picker->setMinimumContentsLength(12);
    picker->setObjectName(QStringLiteral("commandPicker"));
    picker->setAccessibleName(qstr(in::commandPicker));
    int current = -1;
    for (const auto& entry : in::commandEntries(command->commandID, profile)) {
      if (entry.id == command->commandID) current = picker->count();
      picker->addItem(menuText(qstr(entry.title)), QString::fromStdString(entry.id.text()));
    }
    picker->setCurrentIndex(current);
    connect(picker, &QComboBox::activated, this, [this, picker](int i) {
      const auto id = UUID::parse(picker->itemData(i).toString().toStdString());
      if (id) change([&](TestStep& s) { s.kind = TestStep::Command{*id}; });
    });
    form->addRow(qstr(in::commandPicker), picker);
    for (const auto& fact : in::commandDetails(command->commandID, profile)) {
      if (fact.label == in::statusRow) {
        form->addRow(qstr(fact.label), new StatusTag(profile->command(command->commandID)->verification, this));
        continue;
      }
      // One line; a transfer too long for the column ends in an ellipsis,
      // the whole as its tooltip.
      auto* value = new ElidedLabel(this, Qt::ElideRight);
      value->setFullText(qstr(fact.value));
      if (fact.label == in::transferRow) value->setFont(monospacedFont(TextStyle::small));
      if (fact.note.empty()) {
        form->addRow(qstr(fact.label), value);
        continue;
      }
      // The note says where the value comes from, in a caption under it.
      auto* cell = new QWidget(this);
      auto* stack = new QVBoxLayout(cell);
      stack->setContentsMargins(0, 0, 0, 0);
      stack->setSpacing(2);
      stack->addWidget(value);
      stack->addWidget(captionLabel(qstr(fact.note), Colour::secondaryLabel, cell));
      form->addRow(qstr(fact.label), cell);
    }
    form->addRow(qstr(in::timeoutRow), millisecondField(step_.timeoutMs, [this](std::int64_t v) {
                   change([&](TestStep& s) { s.timeoutMs = v; });
                 }));
  } else if (const auto* wait = std::get_if<TestStep::Wait>(&step_.kind)) {
    auto* row = new QWidget(this);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    // The field and the stepper show the same value: each follows the other.
    auto* stepper = new Stepper(qstr(in::waitRow), 0, TestStep::maximumMilliseconds, in::waitStep, row);
    QLineEdit* field = millisecondField(wait->milliseconds, [this, stepper](std::int64_t v) {
      stepper->setValue(v);
      change([&](TestStep& s) { s.kind = TestStep::Wait{v}; });
    });
    h->addWidget(field);
    stepper->setObjectName(QStringLiteral("waitStepper"));
    stepper->setShowsValue(false);
    stepper->setValue(wait->milliseconds);
    connect(stepper, &Stepper::valueChanged, this, [this, field](qint64 v) {
      field->setText(QLocale().toString(static_cast<qlonglong>(v)));
      change([&](TestStep& s) { s.kind = TestStep::Wait{v}; });
    });
    h->addWidget(stepper);
    h->addStretch(1);
    form->addRow(qstr(in::waitRow), row);
  } else if (const auto* loop = std::get_if<TestStep::LoopStart>(&step_.kind)) {
    auto* stepper = new Stepper(qstr(in::repeatTimesText(loop->times)), TestStep::minimumRepeats,
                                TestStep::maximumRepeats, 1, this);
    stepper->setObjectName(QStringLiteral("repeatStepper"));
    stepper->setShowsValue(false);
    stepper->setValue(loop->times);
    auto* title = new QLabel(qstr(in::repeatTimesText(loop->times)), this);
    title->setObjectName(QStringLiteral("repeatTitle"));
    connect(stepper, &Stepper::valueChanged, this, [this, title](qint64 v) {
      title->setText(qstr(in::repeatTimesText(v)));
      change([&](TestStep& s) { s.kind = TestStep::LoopStart{v}; });
    });
    form->addRow(stepperRow(title, stepper, this));
    addHelp(form, in::repeatHelp);
  } else if (const auto* confirm = std::get_if<TestStep::Confirm>(&step_.kind)) {
    auto* question = new QLineEdit(qstr(confirm->question), this);
    question->setObjectName(QStringLiteral("questionField"));
    question->setAccessibleName(qstr(in::questionField));
    connect(question, &QLineEdit::textEdited, this, [this](const QString& text) {
      change([&](TestStep& s) { s.kind = TestStep::Confirm{text.toStdString()}; });
    });
    form->addRow(qstr(in::questionField), question);
    const std::int64_t seconds = in::answerSeconds(step_.timeoutMs);
    auto* title = new QLabel(qstr(in::answerWithinText(seconds)), this);
    title->setObjectName(QStringLiteral("answerTitle"));
    auto* stepper = new Stepper(title->text(), in::minimumAnswerSeconds, in::maximumAnswerSeconds,
                                in::answerStepSeconds, this);
    stepper->setObjectName(QStringLiteral("answerStepper"));
    stepper->setShowsValue(false);
    stepper->setValue(seconds);
    connect(stepper, &Stepper::valueChanged, this, [this, title](qint64 v) {
      title->setText(qstr(in::answerWithinText(v)));
      change([&](TestStep& s) { s.timeoutMs = v * 1000; });
    });
    form->addRow(stepperRow(title, stepper, this));
    addHelp(form, in::confirmHelp);
  } else if (const auto* marker = std::get_if<TestStep::Marker>(&step_.kind)) {
    auto* label = new QLineEdit(qstr(marker->label), this);
    label->setObjectName(QStringLiteral("labelField"));
    label->setAccessibleName(qstr(in::labelField));
    connect(label, &QLineEdit::textEdited, this, [this](const QString& text) {
      change([&](TestStep& s) { s.kind = TestStep::Marker{text.toStdString()}; });
    });
    form->addRow(qstr(in::labelField), label);
    addHelp(form, in::markerHelp);
  } else if (std::holds_alternative<TestStep::LoopEnd>(step_.kind)) {
    addHelp(form, in::loopEndText, true);
  } else if (std::holds_alternative<TestStep::AssertLastResponse>(step_.kind)) {
    auto* check = new ElidedComboBox(this);
    check->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    check->setMinimumContentsLength(12);
    check->setObjectName(QStringLiteral("checkPicker"));
    check->setAccessibleName(qstr(in::checkPicker));
    check->addItem(qstr(in::responseMatches), -1);
    for (const CompletionStatus status : sequences::allCompletionStatuses()) {
      check->addItem(qstr(in::statusIsText(status)), static_cast<int>(status));
    }
    check->setCurrentIndex(step_.expectedStatus ? check->findData(static_cast<int>(*step_.expectedStatus)) : 0);
    connect(check, &QComboBox::activated, this, [this, check](int i) {
      const int value = check->itemData(i).toInt();
      change([&](TestStep& s) {
        s.expectedStatus = value < 0 ? std::nullopt : std::optional(static_cast<CompletionStatus>(value));
      });
    });
    form->addRow(qstr(in::checkPicker), check);
    addHelp(form, in::assertHelp);
  } else {
    addHelp(form, in::connectedText, true);
  }

  auto* note = new QLineEdit(qstr(step_.note), this);
  note->setObjectName(QStringLiteral("noteField"));
  note->setAccessibleName(qstr(in::noteField));
  connect(note, &QLineEdit::textEdited, this,
          [this](const QString& text) { change([&](TestStep& s) { s.note = text.toStdString(); }); });
  form->addRow(qstr(in::noteField), note);
}

QLineEdit* StepInspector::millisecondField(std::int64_t value, std::function<void(std::int64_t)> commit) {
  auto* field = new QLineEdit(QLocale().toString(static_cast<qlonglong>(value)), this);
  field->setObjectName(QStringLiteral("millisecondField"));
  field->setFixedWidth(90);
  field->setAlignment(Qt::AlignRight);
  auto shown = std::make_shared<std::int64_t>(value);  // the value last written
  connect(field, &QLineEdit::editingFinished, this, [field, shown, commit = std::move(commit)] {
    bool ok = false;
    const qlonglong typed = QLocale().toLongLong(field->text().trimmed(), &ok);
    if (!ok) {
      // Not a number: nothing is written; the field shows the stored value.
      field->setText(QLocale().toString(static_cast<qlonglong>(*shown)));
      return;
    }
    const std::int64_t clamped = sequences::step_inspector::clampMilliseconds(typed);
    field->setText(QLocale().toString(static_cast<qlonglong>(clamped)));
    *shown = clamped;
    commit(clamped);
  });
  connect(field, &QLineEdit::textChanged, this, [field, shown] {
    // A value set by the stepper beside it counts as shown.
    bool ok = false;
    const qlonglong now = QLocale().toLongLong(field->text(), &ok);
    if (ok && !field->isModified()) *shown = now;
  });
  return field;
}

void StepInspector::addHelp(QFormLayout* form, std::string_view text, bool alone) {
  auto* help = captionLabel(qstr(text), Colour::secondaryLabel, this, alone ? TextStyle::body : TextStyle::caption);
  help->setObjectName(QStringLiteral("stepHelp"));
  form->addRow(help);
}

void StepInspector::change(const std::function<void(TestStep&)>& edit) {
  edit(step_);
  write_(step_);
}

// ---- SequenceEditorView ----

SequenceEditorView::SequenceEditorView(AppModel& model, Dialogs& dialogs, const TestSequence& sequence,
                                       QWidget* parent)
    : QWidget(parent), model_(model), dialogs_(dialogs), editor_(model, sequence) {
  setObjectName(QStringLiteral("sequenceEditor"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // Header row, wrapping onto a second line in a narrow window.
  auto* headerBox = new QWidget(this);
  auto* header = new FlowLayout(headerBox, 8, 6);
  header->setContentsMargins(8, 8, 8, 0);
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("sequenceName"));
  name_->setPlaceholderText(qstr(sequences::namePlaceholder));
  name_->setAccessibleName(qstr(sequences::namePlaceholder));
  name_->setFixedWidth(200);
  header->addWidget(name_);
  // Names too long for the boxes end in "…", the whole name their tooltip.
  profile_ = new ElidedComboBox(this);
  profile_->setObjectName(QStringLiteral("sequenceProfile"));
  profile_->setAccessibleName(qstr(sequences::profilePicker));
  profile_->setFixedWidth(240);
  header->addWidget(profile_);
  stopOnError_ = new QCheckBox(qstr(sequences::stopOnErrorLabel), this);
  stopOnError_->setObjectName(QStringLiteral("stopOnError"));
  header->addWidget(stopOnError_);
  limit_ = new Stepper(qstr(sequences::limitText(0)), sequences::minimumLimitSeconds, sequences::maximumLimitSeconds,
                       sequences::limitStepSeconds, this);
  limit_->setObjectName(QStringLiteral("limitStepper"));
  limit_->setShowsValue(false);
  limitTitle_ = new QLabel(this);
  limitTitle_->setObjectName(QStringLiteral("limitTitle"));
  // The limit's title and its stepper stay on one line.
  auto* limitBox = new QWidget(headerBox);
  auto* limitRow = new QHBoxLayout(limitBox);
  limitRow->setContentsMargins(0, 0, 0, 0);
  limitRow->setSpacing(8);
  limitRow->addWidget(limitTitle_);
  limitRow->addWidget(limit_);
  header->addWidget(limitBox);
  layout->addWidget(headerBox);

  // Run row.
  auto* runRow = new QHBoxLayout;
  runRow->setContentsMargins(8, 8, 8, 8);
  runRow->setSpacing(8);
  device_ = new ElidedComboBox(this);
  device_->setObjectName(QStringLiteral("sequenceDevice"));
  device_->setAccessibleName(qstr(sequences::devicePicker));
  device_->setMinimumWidth(160);
  device_->setMaximumWidth(300);
  device_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  device_->setPlaceholderText(qstr(sequences::chooseADevice));
  runRow->addWidget(device_);
  run_ = new QPushButton(symbolIcon("play.fill"), qstr(sequences::runButton), this);
  run_->setObjectName(QStringLiteral("runSequence"));
  runRow->addWidget(run_);
  running_ = new QWidget(this);
  running_->setObjectName(QStringLiteral("sequenceRunning"));
  {
    auto* h = new QHBoxLayout(running_);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    auto* icon = new QLabel(running_);
    icon->setPixmap(symbolPixmap("play.circle", 14, colour(Colour::blue), devicePixelRatioF()));
    h->addWidget(icon);
    auto* text = new QLabel(qstr(sequences::runningLabel), running_);
    setTextColour(text, Colour::blue);
    h->addWidget(text);
  }
  runRow->addWidget(running_);
  runRow->addStretch(1);
  auto* file = new QToolButton(this);
  file->setObjectName(QStringLiteral("sequenceFileMenu"));
  file->setText(qstr(sequences::fileMenu));
  file->setPopupMode(QToolButton::InstantPopup);
  auto* fileMenu = new QMenu(file);
  fileMenu->addAction(qstr(sequences::exportSequenceItem), this, [this] { exportSequence(); });
  fileMenu->addAction(qstr(sequences::addToExistingProject), this, [this] { addToProject(false); });
  fileMenu->addAction(qstr(sequences::addToNewProject), this, [this] { addToProject(true); });
  file->setMenu(fileMenu);
  runRow->addWidget(file);
  layout->addLayout(runRow);

  // Reason line and refusals.
  reason_ = new QWidget(this);
  reason_->setObjectName(QStringLiteral("noMatchingDeviceReason"));
  {
    auto* v = new QVBoxLayout(reason_);
    v->setContentsMargins(10, 0, 10, 6);
    auto* h = new QHBoxLayout;
    h->setSpacing(6);
    auto* icon = new QLabel(reason_);
    icon->setPixmap(symbolPixmap("cable.connector.slash", 12, colour(Colour::secondaryLabel), devicePixelRatioF()));
    h->addWidget(icon, 0, Qt::AlignTop);
    reasonText_ = captionLabel({}, Colour::secondaryLabel, reason_, TextStyle::callout);
    h->addWidget(reasonText_, 1);
    v->addLayout(h);
  }
  layout->addWidget(reason_);
  refusals_ = new QWidget(this);
  refusals_->setObjectName(QStringLiteral("gateRefusals"));
  {
    auto* v = new QVBoxLayout(refusals_);
    v->setContentsMargins(10, 0, 10, 6);
    v->setSpacing(2);
    v->addWidget(captionLabel(qstr(sequences::refusalsHeading), Colour::orange, refusals_, TextStyle::captionSemibold));
    refusalLines_ = captionLabel({}, Colour::orange, refusals_);
    refusalLines_->setObjectName(QStringLiteral("refusalLines"));
    v->addWidget(refusalLines_);
  }
  layout->addWidget(refusals_);
  layout->addWidget(horizontalDivider(this));

  // Step list column | inspector over run log.
  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setChildrenCollapsible(false);
  auto* column = new QWidget(split);
  column->setMinimumWidth(260);
  auto* col = new QVBoxLayout(column);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  steps_ = new StepListModel(editor_, this);
  stepList_ = new QListView(column);
  stepList_->setObjectName(QStringLiteral("stepList"));
  stepList_->setAccessibleName(QStringLiteral("Steps"));
  stepList_->setModel(steps_);
  stepList_->setSelectionMode(QAbstractItemView::SingleSelection);
  stepList_->setDragEnabled(true);
  stepList_->setAcceptDrops(true);
  stepList_->setDropIndicatorShown(true);
  stepList_->setDragDropMode(QAbstractItemView::DragDrop);
  stepList_->setDefaultDropAction(Qt::CopyAction);
  stepList_->setUniformItemSizes(true);
  col->addWidget(stepList_, 1);
  col->addWidget(horizontalDivider(column));
  auto* toolbar = new QHBoxLayout;
  toolbar->setContentsMargins(6, 6, 6, 6);
  toolbar->setSpacing(4);
  auto* add = new QToolButton(column);
  add->setObjectName(QStringLiteral("addStep"));
  add->setText(qstr(sequences::addStepMenu));
  add->setPopupMode(QToolButton::InstantPopup);
  auto* addMenu = new QMenu(add);
  addMenu->setObjectName(QStringLiteral("addStepMenu"));
  add->setMenu(addMenu);
  connect(addMenu, &QMenu::aboutToShow, this, [this] { fillAddStepMenu(); });
  toolbar->addWidget(add);
  toolbar->addStretch(1);
  duplicate_ = new QToolButton(column);
  duplicate_->setObjectName(QStringLiteral("duplicateStep"));
  duplicate_->setIcon(symbolIcon("plus.rectangle.on.rectangle"));
  duplicate_->setAutoRaise(true);
  duplicate_->setAccessibleName(qstr(sequences::duplicateStepHelp));
  plainToolTip(duplicate_, qstr(sequences::duplicateStepHelp));
  toolbar->addWidget(duplicate_);
  remove_ = new QToolButton(column);
  remove_->setObjectName(QStringLiteral("removeStep"));
  remove_->setIcon(symbolIcon("minus"));
  remove_->setAutoRaise(true);
  remove_->setAccessibleName(qstr(sequences::removeStepHelp));
  toolbar->addWidget(remove_);
  col->addLayout(toolbar);
  problems_ = new QWidget(column);
  problems_->setObjectName(QStringLiteral("sequenceProblems"));
  problemLines_ = new QVBoxLayout(problems_);
  problemLines_->setContentsMargins(6, 6, 6, 6);
  problemLines_->setSpacing(2);
  col->addWidget(problems_);

  auto* right = new QSplitter(Qt::Vertical, split);
  right->setChildrenCollapsible(false);
  // The step inspector scrolls and the log is short at least, so the step
  // list's buttons and the sidebar's stay in sight in the smallest window.
  // It asks for the step's fields' least width: they never scroll sideways.
  auto* inspectorScroll = new ContentWidthScroll(right);
  inspectorScroll->setObjectName(QStringLiteral("stepInspectorScroll"));
  inspectorScroll->setAccessibleName(QStringLiteral("Step Inspector"));
  inspectorScroll->setFrameShape(QFrame::NoFrame);
  inspectorScroll->setWidgetResizable(true);
  inspectorScroll->setMinimumHeight(90);
  inspectorHolder_ = new QWidget(inspectorScroll);
  inspectorLayout_ = new QVBoxLayout(inspectorHolder_);
  inspectorLayout_->setContentsMargins(0, 0, 0, 0);
  inspectorScroll->setWidget(inspectorHolder_);
  log_ = new RunLogView(editor_.logEntries(), right);
  log_->setMinimumHeight(90);
  right->addWidget(inspectorScroll);
  right->addWidget(log_);
  // The inspector takes the room the log leaves over its least height.
  right->setStretchFactor(0, 1);
  right->setStretchFactor(1, 0);
  right->setSizes({400, log_->minimumHeight()});
  split->addWidget(column);
  split->addWidget(right);
  split->setStretchFactor(1, 1);
  layout->addWidget(split, 1);

  // Every control writes into the working copy, which saves.
  connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) { editor_.setName(text.toStdString()); });
  connect(name_, &QLineEdit::editingFinished, this, [this] { editor_.nameEditingEnded(); });
  connect(profile_, &QComboBox::activated, this, [this](int i) {
    const auto id = UUID::parse(profile_->itemData(i).toString().toStdString());
    if (!id) return;
    editor_.setProfileID(*id);
    refresh();
  });
  connect(stopOnError_, &QCheckBox::toggled, this, [this](bool on) {
    if (!filling_) editor_.setStopOnError(on);
  });
  connect(limit_, &Stepper::valueChanged, this, [this](qint64 v) {
    editor_.setMaximumDuration(v);
    refreshHeader();
  });
  connect(device_, &QComboBox::activated, this, [this](int i) {
    editor_.pickDevice(device_->itemData(i).toULongLong());
    refresh();
  });
  connect(run_, &QPushButton::clicked, this, [this] { askToRun(); });
  connect(stepList_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
    if (filling_ || !current.isValid()) return;
    editor_.selectStep(editor_.sequence().steps[static_cast<std::size_t>(current.row())].id);
    refresh();
  });
  connect(duplicate_, &QToolButton::clicked, this, [this] {
    editor_.duplicateSelectedStep();
    refresh();
  });
  connect(remove_, &QToolButton::clicked, this, [this] {
    editor_.removeSelectedStep();
    refresh();
  });
  auto* del = new QAction(stepList_);
  del->setShortcuts({QKeySequence::Delete, QKeySequence(Qt::Key_Backspace)});
  del->setShortcutContext(Qt::WidgetShortcut);
  stepList_->addAction(del);
  connect(del, &QAction::triggered, this, [this] {
    if (editor_.isRunning()) return;
    std::vector<std::size_t> rows;
    for (const QModelIndex& index : stepList_->selectionModel()->selectedIndexes()) {
      rows.push_back(static_cast<std::size_t>(index.row()));
    }
    editor_.deleteSteps(rows);
    refresh();
  });
  connect(steps_, &QAbstractItemModel::rowsMoved, this, [this] { refresh(); });
  connect(steps_, &QAbstractItemModel::modelReset, this, [this] {
    if (!filling_) QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
  });

  Lab& lab = model_.lab();
  // Built again (the pane shown again, or the sequence chosen again), the
  // editor chooses the step it had chosen.
  if (const auto kept = lab.shownRow(shownStepKey())) {
    if (const auto id = UUID::parse(*kept)) editor_.selectStep(*id);
  }
  watch(this,
        {&model_.devices, &lab.profiles, &lab.extensionsRevision, &lab.runningSequence, &lab.runLog, &lab.runs},
        [this] { refresh(); });
  refresh();
}

std::string SequenceEditorView::shownStepKey() const { return "sequences.step." + editor_.sequence().id.text(); }

SequenceEditorView::~SequenceEditorView() {
  // The name field loses its focus as it goes: its name is written now, and
  // its signals no longer reach this view.
  name_->disconnect(this);
  editor_.nameEditingEnded();
  if (confirmation_) {
    QMessageBox* box = confirmation_;
    confirmation_ = nullptr;
    delete box;
  }
}

void SequenceEditorView::refresh() {
  filling_ = true;
  refreshHeader();
  refreshRunRow();
  refreshNotes();
  refreshSteps();
  refreshInspector();
  log_->setEntries(editor_.logEntries());
  filling_ = false;
  const auto at = editor_.selectedIndex();
  model_.lab().keepShownRow(shownStepKey(), at ? editor_.sequence().steps[*at].id.text() : std::string());
}

void SequenceEditorView::refreshHeader() {
  const TestSequence& s = editor_.sequence();
  if (name_->text() != qstr(s.name)) name_->setText(qstr(s.name));
  QList<std::pair<QString, QVariant>> profiles;
  int current = -1;
  for (const auto& item : editor_.profileItems()) {
    if (item.id == s.profileID && current < 0) current = static_cast<int>(profiles.size());
    profiles.append({menuText(qstr(item.text)), QString::fromStdString(item.id.text())});
  }
  fillPicker(profile_, profiles, current);
  profile_->setEnabled(!editor_.isRunning());
  const QSignalBlocker block(stopOnError_);
  stopOnError_->setChecked(s.stopOnError);
  limit_->setValue(s.maximumDurationSeconds);
  limitTitle_->setText(qstr(sequences::limitText(s.maximumDurationSeconds)));
  limit_->setAccessibleName(limitTitle_->text());
}

void SequenceEditorView::refreshRunRow() {
  const auto matches = editor_.matchingDevices();
  const auto chosen = editor_.chosenDevice();
  if (matches.empty()) {
    fillPicker(device_, {{qstr(sequences::noMatchingDevice), QVariant()}}, 0);
  } else {
    QList<std::pair<QString, QVariant>> devices;
    int current = -1;  // -1: the placeholder "Choose a device"
    for (const USBDevice& d : matches) {
      if (chosen && chosen->id == d.id) current = static_cast<int>(devices.size());
      devices.append({menuText(qstr(d.captureLabel())), QVariant::fromValue<qulonglong>(d.id)});
    }
    fillPicker(device_, devices, current);
  }
  const bool running = editor_.isRunning();
  run_->setVisible(!running);
  running_->setVisible(running);
  run_->setEnabled(editor_.canRun());
}

void SequenceEditorView::refreshNotes() {
  const auto reason = editor_.reason();
  reason_->setVisible(reason.has_value());
  if (reason) reasonText_->setText(qstr(*reason));
  const auto refusals = editor_.gateRefusals();
  refusals_->setVisible(!refusals.empty());
  QStringList lines;
  for (const auto& r : refusals) lines << QStringLiteral("\u2022 ") + qstr(r);
  refusalLines_->setText(lines.join(QLatin1Char('\n')));

  while (QLayoutItem* item = problemLines_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const auto problems = editor_.problems();
  for (const auto& p : problems) {
    auto* row = new QWidget(problems_);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(4);
    auto* icon = new QLabel(row);
    icon->setPixmap(symbolPixmap("exclamationmark.triangle", 10, colour(Colour::orange), devicePixelRatioF()));
    h->addWidget(icon, 0, Qt::AlignTop);
    h->addWidget(captionLabel(qstr(p), Colour::orange, row), 1);
    problemLines_->addWidget(row);
  }
  problems_->setVisible(!problems.empty());
}

void SequenceEditorView::refreshSteps() {
  steps_->refresh();
  // Row widgets are made again only where a row changed; a replaced one is
  // hidden at once (the view deletes it later).
  drawnRows_.resize(steps_->rows().size());
  for (int i = 0; i < steps_->rowCount(); ++i) {
    const QModelIndex index = steps_->index(i);
    const sequences::StepRow& row = steps_->rows()[static_cast<std::size_t>(i)];
    QWidget* old = stepList_->indexWidget(index);
    if (old && drawnRows_[static_cast<std::size_t>(i)] == row) continue;
    if (old) old->hide();
    stepList_->setIndexWidget(index, stepRowWidget(row, stepList_));
    drawnRows_[static_cast<std::size_t>(i)] = row;
  }
  selectRow(editor_.selectedIndex());
  const bool running = editor_.isRunning();
  stepList_->setEnabled(!running);
  const bool selected = editor_.selectedStep().has_value();
  duplicate_->setEnabled(selected && !running);
  remove_->setEnabled(selected && !running);
}

void SequenceEditorView::selectRow(const std::optional<std::size_t>& row) {
  auto* selection = stepList_->selectionModel();
  if (!row) {
    selection->clearSelection();
    selection->setCurrentIndex({}, QItemSelectionModel::NoUpdate);
    return;
  }
  const QModelIndex index = steps_->index(static_cast<int>(*row));
  if (selection->currentIndex() != index || !selection->isSelected(index)) {
    selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  }
}

void SequenceEditorView::refreshInspector() {
  const auto at = editor_.selectedIndex();
  const std::optional<TestStep> step = at ? std::optional(editor_.sequence().steps[*at]) : std::nullopt;
  const DeviceProfile* profile = editor_.profile();
  const bool running = editor_.isRunning();
  // The form is drawn anew only when what it shows changed, so that typing
  // in one of its fields keeps the field.
  if (inspector_ && step == shownStep_ && profile == shownProfile_ && running == shownRunning_) return;
  shownStep_ = step;
  shownProfile_ = profile;
  shownRunning_ = running;
  if (inspector_) {
    inspector_->hide();
    inspector_->deleteLater();
  }
  if (step) {
    inspector_ = new StepInspector(*step, profile, [this](const TestStep& changed) {
      editor_.replaceStep(changed);
      shownStep_ = changed;  // the form shows it already
      filling_ = true;
      refreshSteps();
      refreshNotes();
      filling_ = false;
    }, inspectorHolder_);
    inspector_->setEnabled(!running);
  } else {
    auto* text = captionLabel(qstr(sequences::selectAStep), Colour::secondaryLabel, inspectorHolder_, TextStyle::body);
    text->setObjectName(QStringLiteral("selectAStep"));
    text->setAlignment(Qt::AlignCenter);
    inspector_ = text;
  }
  inspectorLayout_->addWidget(inspector_);
}

void SequenceEditorView::fillAddStepMenu() {
  auto* menu = qobject_cast<QMenu*>(sender());
  if (menu == nullptr) menu = findChild<QMenu*>(QStringLiteral("addStepMenu"));
  menu->clear();
  auto* send = menu->addMenu(qstr(sequences::sendCommandMenu));
  const auto items = sequences::sendCommandItems(editor_.profile());
  if (items.empty()) {
    send->addAction(qstr(sequences::noCommands))->setEnabled(false);
  }
  for (const auto& item : items) {
    QAction* a = send->addAction(menuText(qstr(item.title)));
    a->setEnabled(item.enabled);
    connect(a, &QAction::triggered, this, [this, id = item.id] {
      editor_.addStep(TestStep::Command{id});
      refresh();
    });
  }
  const auto add = [this, menu](std::string_view title, TestStep::Kind kind) {
    connect(menu->addAction(qstr(title)), &QAction::triggered, this, [this, kind] {
      editor_.addStep(kind);
      refresh();
    });
  };
  add(sequences::waitItem, TestStep::Wait{1000});
  connect(menu->addAction(qstr(sequences::repeatItem)), &QAction::triggered, this, [this] {
    editor_.addRepeat();
    refresh();
  });
  add(sequences::endRepeatItem, TestStep::LoopEnd{});
  menu->addSeparator();
  add(sequences::assertResponseItem, TestStep::AssertLastResponse{});
  auto* status = menu->addMenu(qstr(sequences::assertStatusMenu));
  for (const CompletionStatus s : sequences::allCompletionStatuses()) {
    connect(status->addAction(qstr(title(s))), &QAction::triggered, this, [this, s] {
      editor_.addStep(TestStep::AssertLastResponse{}, s);
      refresh();
    });
  }
  add(sequences::assertConnectedItem, TestStep::AssertConnected{});
  menu->addSeparator();
  add(sequences::askToConfirmItem, TestStep::Confirm{std::string(sequences::defaultQuestion)});
  add(sequences::markerItem, TestStep::Marker{std::string(sequences::defaultMarker)});
}

void SequenceEditorView::askToRun() {
  if (confirmation_ || !editor_.canRun()) return;
  const sequences::SequenceEditor::Confirmation c = editor_.confirmation();
  auto* box = new QMessageBox(this);
  box->setObjectName(QStringLiteral("runConfirmation"));
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::Question);
  box->setTextFormat(Qt::PlainText);
  box->setText(qstr(c.title));
  box->setInformativeText(qstr(c.message));
  auto* runButton = box->addButton(qstr(sequences::runAction), QMessageBox::AcceptRole);
  runButton->setObjectName(QStringLiteral("confirmRun"));
  auto* cancel = box->addButton(qstr(sequences::cancelAction), QMessageBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cancelRun"));
  box->setEscapeButton(cancel);
  box->setAttribute(Qt::WA_DeleteOnClose);
  confirmation_ = box;
  // The box keeps the device it names: "Run" starts on that one only.
  connect(box, &QMessageBox::finished, this, [this, box, runButton, device = c.deviceID] {
    const bool confirmed = box->clickedButton() == runButton;
    confirmation_ = nullptr;
    if (confirmed) editor_.startRun(device);
    refresh();
  });
  box->open();
}

namespace {
std::optional<Bytes> encodedSequence(const TestSequence& s) {
  try {
    return s.encoded();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}
QString sequenceFileName(const TestSequence& s) {
  return qstr(safeFileBaseName(s.name) + "." + std::string(TestSequence::fileExtension));
}
}  // namespace

void SequenceEditorView::exportSequence() {
  std::optional<Bytes> data = encodedSequence(editor_.sequence());
  if (!data) return;
  const QString name = sequenceFileName(editor_.sequence());
  // The system knows no type for the sequence extension: the file is JSON.
  saveDataWithPanel(dialogs_, this, std::move(*data), name,
                    QMimeDatabase().mimeTypeForName(QStringLiteral("application/json")));
}

void SequenceEditorView::addToProject(bool newProject) {
  const TestSequence& s = editor_.sequence();
  std::optional<Bytes> data = encodedSequence(s);
  if (!data) return;
  std::vector<ProjectAttach::Item> items{ProjectAttach::Item{std::move(*data), ResearchItemKind::attachments,
                                                             sequenceFileName(s).toStdString(), s.name}};
  AppModel* model = &model_;
  AttachDone done = [model](std::optional<ProjectAttach::Outcome> outcome) {
    if (!outcome) return;
    model->appendConsole(outcome->success ? ConsoleEntry::Level::info : ConsoleEntry::Level::error, outcome->message);
  };
  if (newProject) {
    attachToNewProject(dialogs_, this, model_.research(), std::move(items), s.name, std::move(done));
  } else {
    chooseProjectAndAttach(dialogs_, this, model_.research(), std::move(items), std::move(done));
  }
}

// ---- LEDBlinkSheet ----

LEDBlinkSheet::LEDBlinkSheet(AppModel& model, std::optional<UUID> initialProfileID,
                             std::function<void(const TestSequence&)> created, QWidget* parent)
    : QDialog(parent), model_(model), initialProfileID_(initialProfileID), created_(std::move(created)) {
  setObjectName(QStringLiteral("ledBlinkSheet"));
  setWindowTitle(qstr(sequences::ledBlinkName));
  setWindowModality(Qt::WindowModal);
  resize(520, 460);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  body_ = new QVBoxLayout;
  body_->setContentsMargins(16, 12, 16, 0);
  layout->addLayout(body_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(12, 12, 12, 12);
  buttons->addStretch(1);
  auto* cancel = new QPushButton(qstr(sequences::cancelAction), this);
  cancel->setObjectName(QStringLiteral("cancelBlink"));
  buttons->addWidget(cancel);
  createButton_ = new QPushButton(qstr(sequences::createAction), this);
  createButton_->setObjectName(QStringLiteral("createBlink"));
  createButton_->setDefault(true);
  buttons->addWidget(createButton_);
  layout->addLayout(buttons);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(createButton_, &QPushButton::clicked, this, [this] { create(); });
  watch(this, {&model_.lab().profiles, &model_.lab().extensionsRevision}, [this] { refresh(); });
  refresh();
}

void LEDBlinkSheet::create() {
  const DeviceProfile* shown = sequences::ledBlinkProfile(model_.lab(), initialProfileID_, state_);
  const std::optional<TestSequence> made = sequences::createLEDBlink(model_, shown, state_);
  if (!made) {
    refresh();
    return;
  }
  if (created_) created_(*made);
  accept();
}

void LEDBlinkSheet::refresh() {
  if (content_) {
    content_->hide();
    content_->deleteLater();
  }
  content_ = new QWidget(this);
  auto* form = new QFormLayout(content_);
  form->setContentsMargins(0, 0, 0, 0);
  const DeviceProfile* shown = sequences::ledBlinkProfile(model_.lab(), initialProfileID_, state_);

  auto* profiles = new QComboBox(content_);
  profiles->setObjectName(QStringLiteral("blinkProfile"));
  profiles->setAccessibleName(qstr(sequences::profilePicker));
  for (const DeviceProfile* p : sequences::profileChoices(model_.lab())) {
    profiles->addItem(menuText(qstr(sequences::profileItemText(*p))), QString::fromStdString(p->id.text()));
    if (shown && p->id == shown->id) profiles->setCurrentIndex(profiles->count() - 1);
  }
  connect(profiles, &QComboBox::activated, this, [this, profiles](int i) {
    const auto id = UUID::parse(profiles->itemData(i).toString().toStdString());
    if (!id) return;
    state_.pickProfile(*id);
    QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
  });
  form->addRow(qstr(sequences::profilePicker), profiles);

  bool enough = false;
  if (shown) {
    const sequences::BlinkEligibility e = sequences::BlinkEligibility::evaluate(*shown);
    enough = e.eligible.size() >= 2;
    if (enough) {
      const auto picker = [&](std::string_view label, std::optional<UUID>& stored, const std::optional<UUID>& suggested,
                              const char* name) {
        auto* box = new QComboBox(content_);
        box->setObjectName(QString::fromLatin1(name));
        box->setAccessibleName(qstr(label));
        box->addItem(qstr(sequences::chooseCommand), QString());
        const std::optional<UUID> effective = stored ? stored : suggested;
        for (const CommandDefinition& c : e.eligible) {
          box->addItem(menuText(qstr(sequences::blinkCommandText(c))), QString::fromStdString(c.id.text()));
          if (effective == c.id) box->setCurrentIndex(box->count() - 1);
        }
        connect(box, &QComboBox::activated, this, [box, &stored](int i) {
          stored = UUID::parse(box->itemData(i).toString().toStdString());
        });
        form->addRow(qstr(label), box);
      };
      picker(sequences::ledOnPicker, state_.onID, e.suggestedOn, "blinkOn");
      picker(sequences::ledOffPicker, state_.offID, e.suggestedOff, "blinkOff");
      auto* wait = new Stepper(qstr(sequences::waitText(state_.waitMs)), sequences::minimumBlinkWait(*shown),
                               sequences::maximumBlinkWaitMs, sequences::blinkWaitStep, content_);
      wait->setObjectName(QStringLiteral("blinkWait"));
      wait->setShowsValue(false);
      wait->setValue(state_.waitMs);
      auto* waitTitle = new QLabel(qstr(sequences::waitText(state_.waitMs)), content_);
      connect(wait, &Stepper::valueChanged, this, [this, waitTitle](qint64 v) {
        state_.waitMs = v;
        waitTitle->setText(qstr(sequences::waitText(v)));
      });
      auto* cycles = new Stepper(qstr(sequences::cyclesText(state_.cycles)), 1, ExampleSequences::maximumCycles, 1,
                                 content_);
      cycles->setObjectName(QStringLiteral("blinkCycles"));
      cycles->setShowsValue(false);
      cycles->setValue(state_.cycles);
      auto* cyclesTitle = new QLabel(qstr(sequences::cyclesText(state_.cycles)), content_);
      connect(cycles, &Stepper::valueChanged, this, [this, cyclesTitle](qint64 v) {
        state_.cycles = v;
        cyclesTitle->setText(qstr(sequences::cyclesText(v)));
      });
      form->addRow(stepperRow(waitTitle, wait, content_));
      form->addRow(stepperRow(cyclesTitle, cycles, content_));
      form->addRow(captionLabel(qstr(sequences::blinkFooter()), Colour::secondaryLabel, content_));
    } else {
      auto* heading = new QLabel(qstr(sequences::notAvailableTitle), content_);
      heading->setFont(ui::font(TextStyle::headline));
      form->addRow(heading);
      auto* reason = new ReasonText(qstr(sequences::notAvailableText(e.eligible.size())), "hand.raised",
                                    colour(Colour::orange), content_);
      reason->setObjectName(QStringLiteral("blinkNotAvailable"));
      form->addRow(reason);
      QStringList lines;
      for (const auto& r : e.reasons) lines << QStringLiteral("\u2022 ") + qstr(r);
      auto* list = captionLabel(lines.join(QLatin1Char('\n')), Colour::label, content_);
      list->setObjectName(QStringLiteral("blinkReasons"));
      form->addRow(list);
    }
  }
  if (state_.refusal) {
    auto* heading = new QLabel(qstr(sequences::refusedTitle), content_);
    heading->setFont(ui::font(TextStyle::headline));
    form->addRow(heading);
    auto* refusal = new ReasonText(qstr(*state_.refusal), "hand.raised", colour(Colour::orange), content_);
    refusal->setObjectName(QStringLiteral("blinkRefusal"));
    form->addRow(refusal);
  }
  body_->addWidget(content_);
  createButton_->setEnabled(shown != nullptr && enough);
}

}  // namespace pollwick::ui
