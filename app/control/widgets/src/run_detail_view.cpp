#include "pollwick/ui_control/run_detail_view.hpp"

#include <initializer_list>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "pollwick/app_control/test_sequences.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/automation/test_result_file.hpp"
#include "pollwick/reporting/test_reports.hpp"
#include "pollwick/ui_control/run_log_view.hpp"
#include "pollwick/ui_kit/content_width_scroll.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/reason_text.hpp"
#include "pollwick/ui_kit/save_panel.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_shell/project_attach_panels.hpp"

namespace pollwick::ui {
namespace {

std::string detailDate(const Date& date) {
  return abbreviatedDateTimeText(date, QLocale(), TimeStyle::standard).toStdString();
}

// A grouped-form section: its header, then label-and-value rows with the
// value at the trailing edge.
class FormSection final : public QWidget {
 public:
  FormSection(std::string_view header, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    if (!header.empty()) layout->addWidget(sectionTitle(qstr(header), this));
    box_ = new QFrame(this);
    box_->setFrameShape(QFrame::StyledPanel);
    grid_ = new QGridLayout(box_);
    grid_->setContentsMargins(10, 6, 10, 6);
    grid_->setHorizontalSpacing(16);
    grid_->setVerticalSpacing(6);
    grid_->setColumnStretch(1, 1);
    layout->addWidget(box_);
  }
  PlainLabel* addRow(std::string_view label, const std::string& value, const QString& objectName = {}) {
    const int row = grid_->rowCount();
    auto* title = new PlainLabel(qstr(label), box_);
    grid_->addWidget(title, row, 0, Qt::AlignLeft | Qt::AlignTop);
    auto* shown = new PlainLabel(qstr(value), box_);
    shown->setWordWrap(true);
    shown->setAlignment(Qt::AlignRight | Qt::AlignTop);
    if (!objectName.isEmpty()) shown->setObjectName(objectName);
    grid_->addWidget(shown, row, 1);
    return shown;
  }
  void addWidget(QWidget* widget) { grid_->addWidget(widget, grid_->rowCount(), 0, 1, 2); }
  void addFacts(const std::vector<device_texts::Fact>& facts) {
    for (const auto& f : facts) addRow(f.label, f.value);
  }

 private:
  QFrame* box_;
  QGridLayout* grid_;
};

QPushButton* button(std::string_view text, const char* name, QWidget* parent) {
  auto* b = new QPushButton(menuText(qstr(text)), parent);
  b->setObjectName(QString::fromLatin1(name));
  return b;
}

}  // namespace

RunDetailView::RunDetailView(AppModel& model, Dialogs& dialogs, StoredTestRun run, QWidget* parent)
    : QWidget(parent), model_(model), dialogs_(dialogs), run_(std::move(run)) {
  setObjectName(QStringLiteral("runDetail"));
  const TestRunResult& r = run_.result;
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // The pane asks for the facts' least width, so they never scroll sideways.
  auto* scroll = new ContentWidthScroll(this);
  scroll->setObjectName(QStringLiteral("runFacts"));
  scroll->setAccessibleName(qstr(sequences::testRunSection));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setMaximumHeight(420);
  auto* form = new QWidget(scroll);
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(16, 12, 16, 12);
  column->setSpacing(12);

  auto* facts = new FormSection(sequences::testRunSection, form);
  PlainLabel* outcome = facts->addRow(sequences::outcomeLabel, std::string(title(r.outcome)), QStringLiteral("outcome"));
  setTextColour(outcome, r.outcome == TestRunResult::Outcome::passed ? Colour::green : Colour::orange);
  if (r.stopReason) {
    PlainLabel* reason =
        facts->addRow(sequences::stopReasonLabel, sequences::stopReasonText(*r.stopReason), QStringLiteral("stopReason"));
    reason->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  }
  facts->addFacts(sequences::runFacts(run_, detailDate));
  column->addWidget(facts);

  if (run_.isLegacy()) {
    auto* legacy = new FormSection({}, form);
    auto* note = new ReasonText(qstr(sequences::legacyNote), "info.circle", colour(Colour::secondaryLabel), form);
    note->setObjectName(QStringLiteral("legacyNote"));
    legacy->addWidget(note);
    column->addWidget(legacy);
  }

  auto* files = new FormSection(sequences::filesSection, form);
  const auto buttonRow = [files, form](std::initializer_list<std::pair<std::string_view, const char*>> buttons) {
    auto* row = new QWidget(form);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    std::vector<QPushButton*> made;
    for (const auto& [text, name] : buttons) {
      made.push_back(button(text, name, row));
      layout->addWidget(made.back());
    }
    layout->addStretch(1);
    files->addWidget(row);
    return made;
  };
  const auto first = buttonRow({{sequences::saveResultFile, "saveResultFile"},
                                 {sequences::testExecutionReport, "testExecutionReport"},
                                 {sequences::textSummary, "textSummary"}});
  const auto second = buttonRow(
      {{sequences::addToExistingProject, "addToExistingProject"}, {sequences::addToNewProject, "addToNewProject"}});
  QPushButton* saveResult = first[0];
  QPushButton* report = first[1];
  QPushButton* summary = first[2];
  QPushButton* existing = second[0];
  QPushButton* fresh = second[1];
  auto* note = new PlainLabel(qstr(sequences::filesNote), form);
  note->setWordWrap(true);
  note->setFont(ui::font(TextStyle::caption));
  setTextColour(note, Colour::secondaryLabel);
  files->addWidget(note);
  column->addWidget(files);
  column->addStretch(1);
  for (QPushButton* needsSequence : {saveResult, existing, fresh}) needsSequence->setEnabled(!run_.isLegacy());
  connect(saveResult, &QPushButton::clicked, this, [this] { saveResultFile(); });
  connect(report, &QPushButton::clicked, this, [this] { openTestExecutionReport(); });
  connect(summary, &QPushButton::clicked, this, [this] { saveTextSummary(); });
  connect(existing, &QPushButton::clicked, this, [this] { addToProject(false); });
  connect(fresh, &QPushButton::clicked, this, [this] { addToProject(true); });

  scroll->setWidget(form);
  // The form takes three fifths of the height, up to 420; the log the rest.
  layout->addWidget(scroll, 3);
  layout->addWidget(horizontalDivider(this));
  log_ = new RunLogView(r.log, this);
  layout->addWidget(log_, 2);
}

namespace {
std::optional<Bytes> encodedResult(const StoredTestRun& run) {
  if (!run.sequence) return std::nullopt;
  try {
    return TestResultFile::make(run.generator, *run.sequence, run.result).encoded();
  } catch (const std::exception&) {
    return std::nullopt;  // a result that can't be written offers no file
  }
}
}  // namespace

void RunDetailView::saveResultFile() {
  std::optional<Bytes> data = encodedResult(run_);
  if (!data) return;
  const QString name = qstr(sequences::resultFileName(run_.result));
  saveDataWithPanel(dialogs_, this, std::move(*data), name, contentTypeForName(name));
}

void RunDetailView::openTestExecutionReport() { sequences::openTestExecutionReport(model_, run_.result.id); }

void RunDetailView::saveTextSummary() {
  saveTextWithPanel(dialogs_, this, TestReports::textReport(run_.result), qstr(sequences::reportFileName(run_.result)));
}

void RunDetailView::addToProject(bool newProject) {
  std::optional<Bytes> data = encodedResult(run_);
  if (!data) return;
  std::vector<ProjectAttach::Item> items{ProjectAttach::Item{std::move(*data), ResearchItemKind::results,
                                                             sequences::projectFileName(run_.result),
                                                             sequences::projectDisplayName(run_.result)}};
  AppModel* model = &model_;
  AttachDone done = [model](std::optional<ProjectAttach::Outcome> outcome) {
    if (!outcome) return;
    model->appendConsole(outcome->success ? ConsoleEntry::Level::info : ConsoleEntry::Level::error, outcome->message);
  };
  if (newProject) {
    attachToNewProject(dialogs_, this, model_.research(), std::move(items), run_.result.sequenceName, std::move(done));
  } else {
    chooseProjectAndAttach(dialogs_, this, model_.research(), std::move(items), std::move(done));
  }
}

HistoryEntryView::HistoryEntryView(TestExecutionHistory::Entry entry, QWidget* parent)
    : QWidget(parent), entry_(std::move(entry)) {
  setObjectName(QStringLiteral("historyEntry"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->setSpacing(6);
  auto* section = new FormSection(sequences::historyEntrySection, this);
  section->addRow(sequences::outcomeLabel, std::string(title(entry_.outcome)), QStringLiteral("outcome"));
  if (entry_.stopReason) {
    section->addRow(sequences::stopReasonLabel, sequences::historyStopReasonText(*entry_.stopReason),
                    QStringLiteral("stopReason"));
  }
  section->addFacts(sequences::historyFacts(entry_, detailDate));
  layout->addWidget(section);
  auto* footer = new PlainLabel(qstr(sequences::historyEntryFooter), this);
  footer->setObjectName(QStringLiteral("historyFooter"));
  footer->setWordWrap(true);
  footer->setFont(ui::font(TextStyle::caption));
  setTextColour(footer, Colour::secondaryLabel);
  layout->addWidget(footer);
  layout->addStretch(1);
}

}  // namespace pollwick::ui
