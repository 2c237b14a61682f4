#include "pollwick/ui_control/test_sequences_view.hpp"

#include <optional>
#include <utility>

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/app_ui_kit/menu_text.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/ui_control/run_detail_view.hpp"
#include "pollwick/ui_control/sequence_editor_view.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/failure_banner.hpp"
#include "pollwick/ui_kit/pane_toolbar.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"
#include "stop_key.hpp"

namespace pollwick::ui {
namespace {

using Item = sequences::TestAutomationItem;

// What a row of the sidebar list is.
enum class RowKind { header, none, sequence, result, history };
enum Role { captionRole = Qt::UserRole, rowKindRole, orangeRole, itemKindRole, itemIDRole };

// Draws the sidebar's section headers and two-line rows.
class SidebarDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  static RowKind kindOf(const QModelIndex& index) { return static_cast<RowKind>(index.data(rowKindRole).toInt()); }

  static QFont titleFont(RowKind kind) {
    switch (kind) {
      case RowKind::header: return ui::font(TextStyle::captionSemibold);
      case RowKind::history: return ui::font(TextStyle::caption);
      case RowKind::none: return ui::font(TextStyle::callout);
      default: return ui::font(TextStyle::body);
    }
  }
  static QFont captionFont(RowKind kind) {
    QFont f = ui::font(TextStyle::caption);
    if (kind == RowKind::history) f.setPixelSize(std::max(8, f.pixelSize() > 0 ? f.pixelSize() - 1 : 9));
    return f;
  }
  static bool twoLines(RowKind kind) { return kind == RowKind::sequence || kind == RowKind::result || kind == RowKind::history; }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    const RowKind kind = kindOf(index);
    int height = QFontMetrics(titleFont(kind)).height();
    if (twoLines(kind)) height += QFontMetrics(captionFont(kind)).height() + (kind == RowKind::history ? 1 : 2);
    return {100, height + (kind == RowKind::header ? 10 : 8)};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const RowKind kind = kindOf(index);
    opt.text.clear();
    opt.icon = {};
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
    const bool selected = opt.state & QStyle::State_Selected;
    const QPalette& palette = opt.palette;
    const QColor primary = selected ? palette.color(QPalette::HighlightedText) : colour(Colour::label, palette);
    const QColor secondary = selected ? palette.color(QPalette::HighlightedText) : colour(Colour::secondaryLabel, palette);
    QRect area = opt.rect.adjusted(8, kind == RowKind::header ? 6 : 4, -8, -4);
    painter->save();
    const QFont first = titleFont(kind);
    painter->setFont(first);
    QColor titleColour = primary;
    if (kind == RowKind::header || kind == RowKind::none) titleColour = secondary;
    if (!selected && index.data(orangeRole).toBool()) titleColour = colour(Colour::orange, palette);
    painter->setPen(titleColour);
    const QFontMetrics titleMetrics(first);
    painter->drawText(area.left(), area.top() + titleMetrics.ascent(),
                      titleMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, area.width()));
    if (twoLines(kind)) {
      const QFont second = captionFont(kind);
      const QFontMetrics captionMetrics(second);
      painter->setFont(second);
      painter->setPen(secondary);
      const int top = area.top() + titleMetrics.height() + (kind == RowKind::history ? 1 : 2);
      painter->drawText(area.left(), top + captionMetrics.ascent(),
                        captionMetrics.elidedText(index.data(captionRole).toString(), Qt::ElideRight, area.width()));
    }
    painter->restore();
  }
};

// A destructive button's text in red.
void tintRed(QPushButton* button) {
  QPalette palette = button->palette();
  palette.setColor(QPalette::ButtonText, colour(Colour::red, palette));
  button->setPalette(palette);
}

QListWidgetItem* addRow(QListWidget* list, RowKind kind, const QString& title, const QString& caption = {},
                        const std::optional<Item>& item = std::nullopt, bool orange = false) {
  auto* row = new QListWidgetItem(title, list);
  row->setData(rowKindRole, static_cast<int>(kind));
  row->setData(captionRole, caption);
  row->setData(orangeRole, orange);
  if (item) {
    row->setData(itemKindRole, static_cast<int>(item->kind));
    row->setData(itemIDRole, qstr(item->id.text()));
    row->setData(Qt::AccessibleTextRole, caption.isEmpty() ? title : title + QStringLiteral(", ") + caption);
  } else {
    row->setFlags(Qt::ItemIsEnabled);
  }
  return row;
}

std::optional<Item> itemOf(const QListWidgetItem* row) {
  if (!row || !row->data(itemIDRole).isValid()) return std::nullopt;
  const auto id = UUID::parse(row->data(itemIDRole).toString().toStdString());
  if (!id) return std::nullopt;
  return Item{static_cast<Item::Kind>(row->data(itemKindRole).toInt()), *id};
}

// The operator question: "Check the device", the question, and Emergency
// Stop, No and Yes (the default).
QDialog* makeQuestion(QWidget* parent) {
  auto* dialog = new QDialog(parent);
  dialog->setObjectName(QStringLiteral("operatorQuestion"));
  dialog->setWindowTitle(qstr(sequences::questionTitle));
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFixedWidth(380);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(18, 18, 18, 18);
  layout->setSpacing(12);
  auto* title = new QLabel(qstr(sequences::questionTitle), dialog);
  title->setFont(ui::font(TextStyle::headline));
  layout->addWidget(title);
  auto* text = new PlainLabel(dialog);
  text->setObjectName(QStringLiteral("questionText"));
  text->setWordWrap(true);
  layout->addWidget(text);
  auto* row = new QHBoxLayout;
  auto* stop = new QPushButton(qstr(sequences::emergencyStop), dialog);
  stop->setObjectName(QStringLiteral("questionEmergencyStop"));
  stop->setAutoDefault(false);
  tintRed(stop);
  auto* no = new QPushButton(qstr(sequences::no), dialog);
  no->setObjectName(QStringLiteral("questionNo"));
  no->setAutoDefault(false);
  auto* yes = new QPushButton(qstr(sequences::yes), dialog);
  yes->setObjectName(QStringLiteral("questionYes"));
  yes->setDefault(true);
  row->addWidget(stop);
  row->addStretch(1);
  row->addWidget(no);
  row->addWidget(yes);
  layout->addLayout(row);
  return dialog;
}

}  // namespace

TestSequencesView::TestSequencesView(AppModel& model, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), model_(model), dialogs_(dialogs) {
  setObjectName(QStringLiteral("testSequences"));
  auto* layout = paneWithToolbar(this, [this](QHBoxLayout* bar) {
    spinner_ = new QProgressBar(this);
    spinner_->setObjectName(QStringLiteral("runningSpinner"));
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(40, 10);
    bar->addWidget(spinner_);
    status_ = new PlainLabel(this);
    status_->setObjectName(QStringLiteral("runStatus"));
    status_->setFont(ui::font(TextStyle::callout));
    bar->addWidget(status_);
    disconnected_ = new QWidget(this);
    disconnected_->setObjectName(QStringLiteral("runDeviceDisconnected"));
    {
      auto* row = new QHBoxLayout(disconnected_);
      row->setContentsMargins(0, 0, 0, 0);
      row->setSpacing(4);
      auto* icon = new QLabel(disconnected_);
      icon->setPixmap(symbolPixmap("cable.connector.slash", 12, colour(Colour::red), devicePixelRatioF()));
      row->addWidget(icon);
      auto* text = new QLabel(qstr(sequences::deviceDisconnected), disconnected_);
      text->setFont(ui::font(TextStyle::caption));
      setTextColour(text, Colour::red);
      row->addWidget(text);
    }
    bar->addWidget(disconnected_);
    bar->addStretch(1);
    auto* import = new QPushButton(qstr(sequences::importSequence), this);
    import->setObjectName(QStringLiteral("importSequence"));
    import->setFont(ui::font(TextStyle::small));
    bar->addWidget(import);
    connect(import, &QPushButton::clicked, this, [this] { importFiles(); });
    emergencyStop_ =
        new QPushButton(symbolIcon("stop.circle", colour(Colour::red)), qstr(sequences::emergencyStop), this);
    emergencyStop_->setObjectName(QStringLiteral("emergencyStop"));
    emergencyStop_->setFont(ui::font(TextStyle::small));
    tintRed(emergencyStop_);
    plainToolTip(emergencyStop_, qstr(PlatformTexts::text(PlatformTexts::Key::sequencesEmergencyStopHelp)));
    bar->addWidget(emergencyStop_);
  });

  // Ctrl+. is at hand wherever the focus is in the pane (elsewhere in the
  // window the menu's Emergency Stop answers it); never disabled.
  new StopKey(
      this, [] { return true; }, [this] { model_.lab().emergencyStop(); });
  connect(emergencyStop_, &QPushButton::clicked, this, [this] { model_.lab().emergencyStop(); });

  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setChildrenCollapsible(false);
  auto* sidebar = new QWidget(split);
  sidebar->setMinimumWidth(200);
  sidebar->setMaximumWidth(340);
  auto* side = new QVBoxLayout(sidebar);
  side->setContentsMargins(0, 0, 0, 0);
  side->setSpacing(0);
  list_ = new QListWidget(sidebar);
  list_->setObjectName(QStringLiteral("sequencesList"));
  list_->setAccessibleName(qstr(sequences::sequencesSection));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setItemDelegate(new SidebarDelegate(list_));
  list_->setUniformItemSizes(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  side->addWidget(list_, 1);
  side->addWidget(horizontalDivider(sidebar));
  auto* bottom = new QHBoxLayout;
  bottom->setContentsMargins(6, 6, 6, 6);
  bottom->setSpacing(6);
  newButton_ = new QToolButton(sidebar);
  newButton_->setObjectName(QStringLiteral("newSequence"));
  newButton_->setIcon(symbolIcon("plus"));
  newButton_->setAutoRaise(true);
  newButton_->setAccessibleName(qstr(sequences::newSequenceHelp));
  plainToolTip(newButton_, qstr(sequences::newSequenceHelp));
  newButton_->setPopupMode(QToolButton::InstantPopup);
  newButton_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
  auto* menu = new QMenu(newButton_);
  menu->setObjectName(QStringLiteral("newSequenceMenu"));
  newButton_->setMenu(menu);
  connect(menu, &QMenu::aboutToShow, this, [this] { fillNewMenu(); });
  bottom->addWidget(newButton_);
  auto* blink = new QToolButton(sidebar);
  blink->setObjectName(QStringLiteral("ledBlinkExample"));
  blink->setIcon(symbolIcon("lightbulb.max"));
  blink->setAutoRaise(true);
  blink->setAccessibleName(qstr(sequences::ledBlinkAction));
  plainToolTip(blink, qstr(sequences::ledBlinkAction));
  connect(blink, &QToolButton::clicked, this, [this] { openLEDBlink(); });
  bottom->addWidget(blink);
  bottom->addStretch(1);
  deleteButton_ = new QToolButton(sidebar);
  deleteButton_->setObjectName(QStringLiteral("deleteItem"));
  deleteButton_->setIcon(symbolIcon("minus"));
  deleteButton_->setAutoRaise(true);
  deleteButton_->setAccessibleName(qstr(sequences::deleteName));
  bottom->addWidget(deleteButton_);
  side->addLayout(bottom);
  connect(deleteButton_, &QToolButton::clicked, this, [this] {
    if (!sequences::canDelete(model_.lab(), selection_)) return;
    const Item item = *selection_;
    selection_.reset();
    sequences::deleteItem(model_.lab(), item);
    refresh();
  });
  connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* current) {
    if (filling_) return;
    const std::optional<Item> item = itemOf(current);
    if (!item) return;
    selection_ = item;
    refreshDetail();
    deleteButton_->setEnabled(sequences::canDelete(model_.lab(), selection_));
  });

  details_ = new QStackedWidget(split);
  details_->setObjectName(QStringLiteral("sequenceDetail"));
  placeholder_ = new EmptyState("list.number", qstr(sequences::placeholderTitle), qstr(sequences::placeholderMessage),
                                details_);
  placeholder_->setObjectName(QStringLiteral("noSequenceSelected"));
  details_->addWidget(placeholder_);
  split->addWidget(sidebar);
  split->addWidget(details_);
  split->setStretchFactor(1, 1);
  split->setSizes({270, 600});
  importFailure_ = new FailureBanner(this);
  importFailure_->setObjectName(QStringLiteral("importFailure"));
  layout->addWidget(importFailure_);
  layout->addWidget(split, 1);

  Lab& lab = model_.lab();
  // Shown again, the pane shows the row it showed when it was left.
  if (const auto& row = lab.shownSequenceRow()) {
    selection_ = Item{static_cast<Item::Kind>(row->first), row->second};
  }
  watch(this,
        {&lab.sequences, &lab.runs, &lab.testHistory, &lab.runningSequence, &lab.runDeviceID, &model_.devices,
         &lab.profiles, &lab.extensionsRevision, &lab.pendingConfirmation},
        [this] { refresh(); });
  refresh();
}

TestSequencesView::~TestSequencesView() {
  // The model's question stays for the next view; this one only goes.
  if (question_) {
    QDialog* dialog = question_;
    question_ = nullptr;
    delete dialog;
  }
}

void TestSequencesView::select(const std::optional<Item>& item) {
  selection_ = item;
  refresh();
}

QWidget* TestSequencesView::detail() const { return details_->currentWidget(); }

QDialog* TestSequencesView::question() const { return question_; }

void TestSequencesView::refresh() {
  refreshTopBar();
  refreshList();
  refreshDetail();
  refreshQuestion();
}

void TestSequencesView::refreshTopBar() {
  const sequences::TopBar bar = sequences::topBar(model_);
  spinner_->setVisible(bar.running);
  status_->setText(qstr(bar.status));
  setTextColour(status_, bar.running ? Colour::label : Colour::secondaryLabel);
  disconnected_->setVisible(bar.deviceDisconnected);
}

void TestSequencesView::refreshList() {
  const sequences::Sidebar sidebar = sequences::sidebar(model_.lab());
  const QLocale locale;
  filling_ = true;
  list_->setUpdatesEnabled(false);
  const int scrolled = list_->verticalScrollBar()->value();
  list_->clear();
  QListWidgetItem* selected = nullptr;
  const auto add = [&](RowKind kind, const sequences::SidebarRow& row, const QString& caption) {
    QListWidgetItem* item = addRow(list_, kind, qstr(row.title), caption, row.item, row.orange);
    if (selection_ == row.item) selected = item;
  };
  addRow(list_, RowKind::header, qstr(sequences::sequencesSection));
  if (sidebar.sequences.empty()) addRow(list_, RowKind::none, qstr(sequences::noneYet));
  for (const auto& row : sidebar.sequences) add(RowKind::sequence, row, qstr(row.caption));
  if (!sidebar.results.empty()) addRow(list_, RowKind::header, qstr(sequences::resultsSection));
  for (const auto& row : sidebar.results) {
    add(RowKind::result, row, dateTimeText(*row.started, locale));
  }
  if (sidebar.historyTitle) addRow(list_, RowKind::header, qstr(*sidebar.historyTitle));
  const auto historyDates = listDateWords();
  for (const auto& row : sidebar.history) {
    add(RowKind::history, row, qstr(historyDates(*row.started)) + qstr(row.caption));
  }
  if (selected) list_->setCurrentItem(selected);
  list_->verticalScrollBar()->setValue(scrolled);  // the rows stay where the user left them
  list_->setUpdatesEnabled(true);
  filling_ = false;
  deleteButton_->setEnabled(sequences::canDelete(model_.lab(), selection_));
}

void TestSequencesView::openLEDBlink() {
  // The selected sequence's profile is shown first, while it is listed.
  std::optional<UUID> initial;
  const sequences::Detail d = sequences::resolve(model_.lab(), selection_);
  if (d.kind == sequences::Detail::Kind::sequence) initial = d.sequence->profileID;
  auto* sheet = new LEDBlinkSheet(
      model_, initial, [this](const TestSequence& made) { select(Item::sequence(made.id)); }, this);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->open();
}

void TestSequencesView::refreshDetail() {
  const sequences::Detail d = sequences::resolve(model_.lab(), selection_);
  std::optional<std::pair<int, UUID>> row;
  if (selection_) row = std::pair{static_cast<int>(selection_->kind), selection_->id};
  if (model_.lab().shownSequenceRow() != row) model_.lab().shownSequenceRow.set(row);
  // The same item of the same kind keeps its view (a stored run never
  // changes); anything else builds the detail anew.
  if (shownDetail_ && d.kind == shownKind_ && selection_ == shownItem_ && d.kind != sequences::Detail::Kind::placeholder) {
    return;
  }
  if (shownDetail_) {
    details_->removeWidget(shownDetail_);
    shownDetail_->deleteLater();
    shownDetail_ = nullptr;
  }
  shownKind_ = d.kind;
  shownItem_ = selection_;
  switch (d.kind) {
    case sequences::Detail::Kind::placeholder:
      details_->setCurrentWidget(placeholder_);
      return;
    case sequences::Detail::Kind::sequence: {
      shownDetail_ = new SequenceEditorView(model_, dialogs_, *d.sequence, details_);
      break;
    }
    case sequences::Detail::Kind::run:
      shownDetail_ = new RunDetailView(model_, dialogs_, *d.run, details_);
      break;
    case sequences::Detail::Kind::history:
      shownDetail_ = new HistoryEntryView(*d.entry, details_);
      break;
  }
  details_->addWidget(shownDetail_);
  details_->setCurrentWidget(shownDetail_);
}

void TestSequencesView::refreshQuestion() {
  const auto& pending = model_.lab().pendingConfirmation();
  if (!pending) {
    closeQuestion();
    return;
  }
  if (question_ && shownQuestion_ && shownQuestion_->id == pending->id) return;
  showQuestion(*pending);
}

void TestSequencesView::showQuestion(const PendingConfirmation& question) {
  shownQuestion_ = question;
  if (!question_) {
    QDialog* dialog = makeQuestion(this);
    question_ = dialog;
    connect(dialog->findChild<QPushButton*>(QStringLiteral("questionYes")), &QPushButton::clicked, this,
            [this] { answer(true); });
    connect(dialog->findChild<QPushButton*>(QStringLiteral("questionNo")), &QPushButton::clicked, this,
            [this] { answer(false); });
    connect(dialog->findChild<QPushButton*>(QStringLiteral("questionEmergencyStop")), &QPushButton::clicked, this,
            [this] {
              closeQuestion();
              model_.lab().emergencyStop();
            });
    // Closed by the user in any other way (Escape, the close button): stop
    // the run rather than leave it waiting for an answer.
    connect(dialog, &QDialog::finished, this, [this, dialog] {
      if (question_ != dialog) return;  // closed by the pane or the model
      question_ = nullptr;
      shownQuestion_.reset();
      model_.lab().emergencyStop();
    });
    dialog->findChild<PlainLabel*>(QStringLiteral("questionText"))->setText(qstr(question.question));
    dialog->open();
    return;
  }
  // A new question replaces the one on screen.
  question_->findChild<PlainLabel*>(QStringLiteral("questionText"))->setText(qstr(question.question));
  question_->adjustSize();
}

void TestSequencesView::closeQuestion() {
  shownQuestion_.reset();
  if (!question_) return;
  QDialog* dialog = question_;
  question_ = nullptr;
  dialog->close();
}

void TestSequencesView::answer(bool yes) {
  const std::optional<PendingConfirmation> shown = shownQuestion_;
  closeQuestion();
  if (!shown) return;
  shown->answer(yes);
  // Only the question answered leaves the model; a newer one stays.
  if (model_.lab().pendingConfirmation() && model_.lab().pendingConfirmation()->id == shown->id) {
    model_.lab().pendingConfirmation.set(std::nullopt);
  }
}

void TestSequencesView::importFiles() {
  QPointer<TestSequencesView> self(this);
  dialogs_.chooseOpenFiles(this, {qstr(sequences::openPanelTitle), qstr(sequences::sequenceFileFilter), {}},
                           [self](std::vector<std::filesystem::path> files) {
                             if (!self || files.empty()) return;
                             QStringList failures;
                             for (const auto& file : files) {
                               if (const auto failure = self->model_.lab().importSequenceFile(file)) {
                                 failures << qstr(*failure);
                               }
                             }
                             self->importFailure_->showFailure(failures.join(QLatin1Char('\n')));
                           });
}

void TestSequencesView::fillNewMenu() {
  QMenu* menu = newButton_->menu();
  menu->clear();
  const std::vector<const DeviceProfile*> choices = sequences::profileChoices(model_.lab());
  if (choices.empty()) {
    menu->addAction(qstr(sequences::createProfileFirst))->setEnabled(false);
    return;
  }
  for (const DeviceProfile* profile : choices) {
    const UUID id = profile->id;
    QAction* action = menu->addAction(qstr(doubledAmpersands(profile->name)));
    connect(action, &QAction::triggered, this, [this, id] {
      selection_ = sequences::createSequence(model_.lab(), id);
      refresh();
    });
  }
}

}  // namespace pollwick::ui
