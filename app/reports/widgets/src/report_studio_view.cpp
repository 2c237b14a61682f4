#include "pollwick/ui_reports/report_studio_view.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "pollwick/app_lab/app_version.hpp"
#include "pollwick/app_reports/report_studio.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_kit/elided_label.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/reason_text.hpp"
#include "pollwick/ui_kit/segmented_control.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"
#include "pollwick/ui_reports/report_exports_section.hpp"
#include "pollwick/ui_reports/report_pdf_preview.hpp"
#include "report_studio_parts.hpp"

namespace pollwick::ui {

namespace {

PlainLabel* caption(const QString& text, QWidget* parent) {
  auto* label = new PlainLabel(text, parent);
  label->setWordWrap(true);
  label->setFont(font(TextStyle::caption));
  setTextColour(label, Colour::secondaryLabel);
  return label;
}

}  // namespace

ReportStudioView::ReportStudioView(AppModel& model, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), model_(model), dialogs_(dialogs), state_(model.lab().reports) {
  setObjectName(QStringLiteral("reportStudio"));
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setChildrenCollapsible(false);
  outer->addWidget(split);

  // ---- The form ----
  // The form scrolls above "Build Report", which stays in sight below it.
  auto* formColumn = new QWidget(split);
  formColumn->setObjectName(QStringLiteral("reportFormColumn"));
  formColumn->setMinimumWidth(340);
  formColumn->setMaximumWidth(520);
  auto* formLayout = new QVBoxLayout(formColumn);
  formLayout->setContentsMargins(0, 0, 0, 0);
  formLayout->setSpacing(0);
  auto* scroll = new QScrollArea(formColumn);
  scroll->setObjectName(QStringLiteral("reportForm"));
  scroll->setAccessibleName(QStringLiteral("Report"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  formLayout->addWidget(scroll, 1);
  auto* form = new QWidget(scroll);
  auto* column = new QVBoxLayout(form);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(6);
  const auto section = [&](const QString& title) {
    column->addSpacing(8);
    column->addWidget(sectionTitle(title, form));
  };

  kind_ = new QComboBox(form);
  kind_->setObjectName(QStringLiteral("reportType"));
  kind_->setAccessibleName(QStringLiteral("Report Type"));
  for (const auto choice : allReportChoices()) kind_->addItem(qstr(title(choice)));
  auto* kindRow = new QHBoxLayout;
  kindRow->addWidget(new QLabel(QStringLiteral("Report Type"), form));
  kindRow->addWidget(kind_, 1);
  column->addLayout(kindRow);
  kindDescription_ = caption({}, form);
  column->addWidget(kindDescription_);

  section(QStringLiteral("Source"));
  sourceColumn_ = new QVBoxLayout;
  sourceColumn_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(sourceColumn_);

  section(QStringLiteral("Your Additions"));
  const auto addition = [&](const QString& text, Property<std::string>& field, const char* name) {
    auto* block = new QVBoxLayout;
    block->setSpacing(4);
    auto* label = new PlainLabel(text, form);
    label->setWordWrap(true);
    block->addWidget(label);
    auto* edit = new GrowingTextEdit(text, 2, 5, form);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setPlainText(qstr(field()));
    connect(edit, &QPlainTextEdit::textChanged, edit, [edit, &field] { field.set(edit->toPlainText().toStdString()); });
    block->addWidget(edit);
    column->addLayout(block);
    return edit;
  };
  conditions_ = addition(QStringLiteral("Additional conditions (one per line, Label: value)"), state_.extraConditions,
                         "extraConditions");
  limitations_ = addition(QStringLiteral("Additional limitations (one per line)"), state_.extraLimitations,
                          "extraLimitations");
  column->addWidget(caption(QStringLiteral("Data sources, device facts, conditions, version and limitations are taken "
                                           "from the data. Add only what you observed yourself, such as the room "
                                           "temperature or the cable used."),
                            form));

  section(QStringLiteral("Page"));
  QStringList sizes;
  for (const auto size : ReportPageSizes::all) sizes << qstr(ReportPageSizes::title(size));
  pageSize_ = new SegmentedControl(QStringLiteral("Page Size"), sizes, form);
  pageSize_->setObjectName(QStringLiteral("pageSize"));
  pageSize_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* pageRow = new QHBoxLayout;
  pageRow->addWidget(pageSize_);
  pageRow->addStretch(1);
  column->addLayout(pageRow);

  build_ = new QPushButton(symbolIcon("doc.badge.gearshape"), QStringLiteral("Build Report"), formColumn);
  build_->setObjectName(QStringLiteral("buildReport"));
  build_->setToolTip(QStringLiteral("Build Report (%1)").arg(QKeySequence(Qt::CTRL | Qt::Key_B).toString(QKeySequence::NativeText)));
  busy_ = new QProgressBar(formColumn);
  busy_->setObjectName(QStringLiteral("building"));
  busy_->setAccessibleName(QStringLiteral("Building"));
  busy_->setRange(0, 0);
  busy_->setTextVisible(false);
  busy_->setFixedSize(60, 8);
  auto* buildRow = new QHBoxLayout;
  buildRow->setContentsMargins(12, 8, 12, 8);
  buildRow->addWidget(build_);
  buildRow->addWidget(busy_);
  buildRow->addStretch(1);
  formLayout->addWidget(horizontalDivider(formColumn));
  formLayout->addLayout(buildRow);
  errorRow_ = new QVBoxLayout;
  column->addLayout(errorRow_);

  column->addStretch(1);
  scroll->setWidget(form);
  split->addWidget(formColumn);

  // ---- The preview, over the export section ----
  // The exports (the report's files, a folder, a research project) show
  // only while a report is built, under its preview and outside any scroll,
  // so they are in sight however long the form is.
  auto* previewColumn = new QWidget(split);
  previewColumn->setMinimumWidth(360);
  auto* previewLayout = new QVBoxLayout(previewColumn);
  previewLayout->setContentsMargins(0, 0, 0, 0);
  previewLayout->setSpacing(0);
  preview_ = new QStackedWidget(previewColumn);
  preview_->setObjectName(QStringLiteral("reportPreview"));
  preview_->setMinimumWidth(360);
  auto* empty = new EmptyState("doc.richtext", QStringLiteral("No Report"),
                               QStringLiteral("Choose a report type and its source, then build it. The preview is the "
                                              "PDF that will be exported."),
                               preview_);
  empty->setObjectName(QStringLiteral("noReport"));
  preview_->addWidget(empty);
  auto* shown = new QWidget(preview_);
  auto* shownColumn = new QVBoxLayout(shown);
  shownColumn->setContentsMargins(0, 0, 0, 0);
  shownColumn->setSpacing(0);
  auto* header = new QWidget(shown);
  header->setObjectName(QStringLiteral("previewHeader"));
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(8, 8, 8, 8);
  reportTitle_ = new ElidedLabel(header, Qt::ElideRight);
  reportTitle_->setObjectName(QStringLiteral("reportTitle"));
  reportTitle_->setFont(ui::font(TextStyle::headline));
  headerRow->addWidget(reportTitle_, 1);
  pages_ = new QLabel(header);
  pages_->setObjectName(QStringLiteral("pageCount"));
  pages_->setTextFormat(Qt::PlainText);
  pages_->setFont(ui::font(TextStyle::caption));
  setTextColour(pages_, Colour::secondaryLabel);
  headerRow->addWidget(pages_);
  shownColumn->addWidget(header);
  shownColumn->addWidget(horizontalDivider(shown));
  pdf_ = new ReportPDFPreview({}, shown);
  pdf_->setObjectName(QStringLiteral("pdfPreview"));
  shownColumn->addWidget(pdf_, 1);
  preview_->addWidget(shown);
  previewLayout->addWidget(preview_, 1);
  exportSlot_ = new QWidget(previewColumn);
  exportSlot_->setObjectName(QStringLiteral("exportSlot"));
  auto* exportColumn = new QVBoxLayout(exportSlot_);
  exportColumn->setContentsMargins(12, 0, 12, 8);
  exportColumn->addWidget(horizontalDivider(exportSlot_));
  exportColumn->addWidget(new ReportExportsSection(model_, dialogs_, exportSlot_));
  previewLayout->addWidget(exportSlot_);
  split->addWidget(previewColumn);
  split->setStretchFactor(1, 1);
  split->setSizes({400, 600});

  // ---- Actions ----
  connect(kind_, &QComboBox::activated, this, [this](int index) {
    const auto choices = allReportChoices();
    if (index >= 0 && index < static_cast<int>(choices.size())) {
      ReportStudio::chooseKind(state_, choices[static_cast<std::size_t>(index)]);
    }
  });
  connect(pageSize_, &SegmentedControl::currentIndexChanged, this, [this](int index) {
    if (index >= 0 && index < static_cast<int>(std::size(ReportPageSizes::all))) {
      ReportStudio::choosePageSize(model_, state_, ReportPageSizes::all[index]);
    }
  });
  const auto build = [this] {
    if (!ReportStudio::canBuild(model_, state_, generatorText())) return;
    ReportStudio::buildReport(model_, state_, ReportMaking::forThisMachine(generatorText()));
  };
  connect(build_, &QPushButton::clicked, this, build);
  auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_B), this);
  shortcut->setObjectName(QStringLiteral("buildShortcut"));
  shortcut->setContext(Qt::WindowShortcut);
  connect(shortcut, &QShortcut::activated, this, build);

  Lab& lab = model_.lab();
  watch(this,
        {&state_.choice, &state_.snapshots, &state_.deviceSource, &state_.descriptorSource, &state_.captureSource,
         &state_.captureDevice, &state_.diagnosticDevice, &state_.discoveryID, &state_.profileID, &state_.runID,
         &model_.devices, &model_.descriptorsProperty(), &model_.fileBlob, &lab.sessions, &lab.discoverySessions,
         &lab.discoveryReports, &lab.runs, &lab.profiles, &lab.extensionsRevision},
        [this] { refreshSource(); });
  watch(this, {&state_.report, &state_.pdf, &state_.buildError, &state_.building, &state_.pageSize},
        [this] { refreshPage(); });
  // The additions, edited elsewhere (a request applied), show here too.
  watch(this, {&state_.extraConditions, &state_.extraLimitations}, [this] {
    if (conditions_->toPlainText().toStdString() != state_.extraConditions()) {
      conditions_->setPlainText(qstr(state_.extraConditions()));
    }
    if (limitations_->toPlainText().toStdString() != state_.extraLimitations()) {
      limitations_->setPlainText(qstr(state_.extraLimitations()));
    }
  });
  refreshSource();
  refreshPage();
}

void ReportStudioView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  ReportStudio::applyPendingRequest(state_);
}

void ReportStudioView::refreshSource() {
  const auto choice = state_.choice();
  const auto choices = allReportChoices();
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (choices[i] == choice) kind_->setCurrentIndex(static_cast<int>(i));
  }
  kindDescription_->setText(qstr(sourceDescription(choice)));
  if (source_) {
    sourceColumn_->removeWidget(source_);
    source_->deleteLater();
  }
  const std::string generator = generatorText();
  // Option labels word dates in the locale's short date and time.
  source_ = makeSourceSection(ReportSources::section(model_, state_, generator, listDateWords()), state_,
                              [view = QPointer<ReportStudioView>(this)] {
                                if (view) view->openSnapshots();
                              },
                              this);
  sourceColumn_->addWidget(source_);
  build_->setEnabled(ReportStudio::canBuild(model_, state_, generator));
}

void ReportStudioView::refreshPage() {
  const bool building = state_.building();
  build_->setEnabled(ReportStudio::canBuild(model_, state_, generatorText()));
  busy_->setVisible(building);
  pageSize_->setCurrentIndex(state_.pageSize() == ReportPageSize::a4 ? 0 : 1);

  if (error_) {
    errorRow_->removeWidget(error_);
    delete error_;
    error_ = nullptr;
  }
  if (const auto& message = state_.buildError()) {
    error_ = new ReasonText(qstr(*message), "exclamationmark.triangle", colour(Colour::orange), this);
    error_->setObjectName(QStringLiteral("buildError"));
    errorRow_->addWidget(error_);
  }
  exportSlot_->setVisible(state_.report().has_value());

  if (const auto& pdf = state_.pdf()) {
    pdf_->setData(*pdf);
    preview_->setCurrentIndex(1);
    refreshHeader();
  } else {
    pdf_->setData({});
    preview_->setCurrentIndex(0);
  }
}

void ReportStudioView::refreshHeader() {
  const auto& report = state_.report();
  reportTitle_->parentWidget()->setVisible(report.has_value());
  if (!report) return;
  reportTitle_->setFullText(qstr(report->title));
  // Known once the render ends (it shows with the PDF); the page never lays
  // the report out itself.
  const auto pages = state_.pageCounts.known(state_.pageSize());
  pages_->setText(pages ? qstr(ReportStudio::pagesText(*pages, state_.pageSize())) : QString());
}

void ReportStudioView::openSnapshots() {
  OpenFilesRequest request;
  request.title = QStringLiteral("Open Snapshot");
  request.filter = QStringLiteral("JSON document (*.json)");
  request.prompt = QStringLiteral("Open");
  dialogs_.chooseOpenFiles(this, request, [view = QPointer<ReportStudioView>(this)](std::vector<std::filesystem::path> files) {
    if (view) ReportSources::openSnapshots(view->model_, view->state_, files);
  });
}

}  // namespace pollwick::ui
