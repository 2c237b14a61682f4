#include "pollwick/ui_projects/projects_view.hpp"

#include <utility>

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QSplitter>
#include <QStackedWidget>

#include "pollwick/app_projects/project_rows.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/watch.hpp"
#include "pollwick/ui_projects/project_sheets.hpp"
#include "pollwick/ui_projects/project_dates.hpp"
#include "pollwick/ui_projects/project_detail.hpp"
#include "pollwick/ui_projects/project_sidebar.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"

namespace pollwick::ui {

namespace projects_view_widgets {

QMessageBox* alertBox(QWidget* parent, const QString& title, const QString& message) {
  auto* box = new QMessageBox(parent);
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(QMessageBox::Warning);
  box->setTextFormat(Qt::PlainText);
  box->setText(title);
  box->setInformativeText(message);
  // The title in the headline font over a message wide enough to read.
  if (auto* heading = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
    heading->setFont(ui::font(TextStyle::headline));
  }
  if (auto* detail = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    detail->setMinimumWidth(400);
  }
  return box;
}

}  // namespace projects_view_widgets

using namespace projects_view_widgets;

ProjectsView::ProjectsView(AppModel& model, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent),
      model_(model),
      dialogs_(dialogs),
      splitter_(new YieldingSplitter(Qt::Horizontal, this)),
      sidebar_(new ProjectSidebar(model, [this](const ProjectListing& listing) { confirmTrash(listing); }, this)),
      centre_(new QStackedWidget(this)),
      empty_(new EmptyState("shippingbox", tr("No Project Open"),
                            qstr(PlatformTexts::text(PlatformTexts::Key::projectsEmptyMessage)), this)),
      busy_(new QFrame(this)),
      busyText_(new PlainLabel(this)) {
  setObjectName(QStringLiteral("projectsView"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(splitter_);
  splitter_->setChildrenCollapsible(false);
  sidebar_->setMinimumWidth(210);
  sidebar_->setMaximumWidth(340);
  centre_->setMinimumWidth(460);
  centre_->setObjectName(QStringLiteral("projectCentre"));
  empty_->setObjectName(QStringLiteral("noProjectOpen"));
  auto* create = new QPushButton(tr("New Project\u2026"), empty_);
  create->setObjectName(QStringLiteral("emptyNewProjectButton"));
  create->setAutoDefault(false);
  auto* open = new QPushButton(tr("Open Project\u2026"), empty_);
  open->setObjectName(QStringLiteral("emptyOpenProjectButton"));
  open->setFlat(true);
  open->setAutoDefault(false);
  empty_->addButton(create);
  empty_->addButton(open);
  centre_->addWidget(empty_);
  splitter_->addWidget(sidebar_);
  splitter_->addWidget(centre_);
  splitter_->setStretchFactor(0, 0);
  splitter_->setStretchFactor(1, 1);
  splitter_->setSizes({250, 700});

  ResearchProjects& research = model_.research();
  connect(create, &QPushButton::clicked, this, [&research] { research.showNewProject.set(true); });
  connect(open, &QPushButton::clicked, this, [&research] { research.chooseAndOpenProject(false); });

  // The busy text floats over the panes at the bottom centre.
  busy_->setObjectName(QStringLiteral("busyCapsule"));
  busy_->setStyleSheet(QStringLiteral("#busyCapsule { background: palette(window); border: 1px solid palette(mid); "
                                      "border-radius: 13px; }"));
  auto* capsule = new QHBoxLayout(busy_);
  capsule->setContentsMargins(12, 6, 12, 6);
  capsule->setSpacing(8);
  auto* spinner = new QProgressBar(busy_);
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(36, 8);
  spinner->setAccessibleName(tr("Working"));
  busyText_->setObjectName(QStringLiteral("busyText"));
  busyText_->setFont(ui::font(TextStyle::callout));
  busyText_->setParent(busy_);
  capsule->addWidget(spinner);
  capsule->addWidget(busyText_);
  busy_->hide();

  watch(this, {&research.current, &model_.showInspector}, [this] { refreshPanes(); });
  watch(this, {&research.busy}, [this] { refreshBusy(); });
  watch(this, {&research.showNewProject}, [this] { syncNewProject(); });
  watch(this, {&research.openProblem}, [this] { syncProblem(); });
  refreshPanes();
  refreshBusy();
  // A flag set before the pane was built shows its dialog once the pane is
  // in its window.
  QMetaObject::invokeMethod(
      this,
      [this] {
        syncNewProject();
        syncProblem();
      },
      Qt::QueuedConnection);
}

QWidget* ProjectsView::centre() const { return centre_->currentWidget(); }

QWidget* ProjectsView::inspector() const { return inspector_ && !inspector_->isHidden() ? inspector_ : nullptr; }

NewProjectSheet* ProjectsView::newProjectSheet() const { return newProject_; }
QMessageBox* ProjectsView::trashAlert() const { return trash_; }
QMessageBox* ProjectsView::problemAlert() const { return problem_; }

void ProjectsView::refreshPanes() {
  const ResearchProjects& research = model_.research();
  const bool open = research.current() != nullptr;
  // The open project's pane is built afresh for each project (and kept
  // while only the inspector switch changes).
  if (detail_ && research.current().get() != detailProject_) {
    centre_->removeWidget(detail_);
    detail_->deleteLater();
    detail_ = nullptr;
  }
  detailProject_ = research.current().get();
  if (open && !detail_) {
    detail_ = new ProjectDetail(model_, centre_);
    centre_->addWidget(detail_);
  }
  centre_->setCurrentWidget(open ? detail_ : empty_);
  const bool showInspector = open && model_.showInspector();
  if (showInspector && !inspector_) {
    inspector_ = new ProjectItemInspector(model_, splitter_);
    inspector_->setMinimumWidth(260);
    inspector_->setMaximumWidth(460);
    splitter_->addWidget(inspector_);
    splitter_->setStretchFactor(2, 0);
    QList<int> sizes = splitter_->sizes();
    if (sizes.size() == 3) {
      sizes[1] = std::max(460, sizes[1] - 320);
      sizes[2] = 320;
      splitter_->setSizes(sizes);
    }
    // With too little room beside the project, the item inspector steps aside.
    splitter_->setYieldingColumn(inspector_);
  }
  if (inspector_) splitter_->setColumnWanted(showInspector);
  if (panelsChanged_) panelsChanged_();
}

QString ProjectsView::whyPanelCannotShow(Panel panel) const {
  if (panel != Panel::inspector) return {};
  if (model_.research().current() == nullptr) return tr("Open a project to show its item inspector");
  return inspectorRoomProblem(*splitter_);
}

void ProjectsView::setOnPanelsChanged(std::function<void()> changed) {
  panelsChanged_ = std::move(changed);
  splitter_->setOnFitChanged([this] {
    if (panelsChanged_) panelsChanged_();
  });
}

void ProjectsView::refreshBusy() {
  const auto& busy = model_.research().busy();
  // The controller's text, shown as it is.
  busyText_->setText(busy ? qstr(*busy) : QString());
  busy_->setVisible(busy.has_value());
  if (busy) {
    busy_->adjustSize();
    placeBusy();
    busy_->raise();
  }
}

void ProjectsView::placeBusy() {
  const QSize size = busy_->sizeHint().boundedTo(QSize(width() - 20, busy_->sizeHint().height()));
  busy_->setGeometry((width() - size.width()) / 2, height() - size.height() - 10, size.width(), size.height());
}

void ProjectsView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeBusy();
}

void ProjectsView::syncNewProject() {
  ResearchProjects& research = model_.research();
  if (!research.showNewProject()) {
    if (newProject_) newProject_->reject();
    return;
  }
  if (newProject_) return;
  newProject_ = new NewProjectSheet(model_, dialogs_, this);
  newProject_->setAttribute(Qt::WA_DeleteOnClose);
  connect(newProject_, &QDialog::finished, this, [this] { model_.research().showNewProject.set(false); });
  newProject_->open();
}

QMessageBox* makeTrashAlert(const ProjectListing& listing, QWidget* parent) {
  auto* box = alertBox(parent, ProjectsView::tr("Move this project to the Trash?"),
                       qstr(PlatformTexts::text(PlatformTexts::Key::projectsTrashMessage)));
  box->setObjectName(QStringLiteral("trashAlert"));
  auto* move = box->addButton(ProjectsView::tr("Move %1 to the Trash").arg(qstr(listing.title)),
                              QMessageBox::DestructiveRole);
  move->setObjectName(QStringLiteral("moveToTrashButton"));
  auto* cancel = box->addButton(QMessageBox::Cancel);
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  return box;
}

void ProjectsView::confirmTrash(const ProjectListing& listing) {
  if (trash_) {
    trash_->disconnect(this);
    trash_->close();
  }
  trashing_ = listing;
  trash_ = makeTrashAlert(listing, this);
  auto* move = trash_->findChild<QAbstractButton*>(QStringLiteral("moveToTrashButton"));
  connect(trash_, &QMessageBox::buttonClicked, this, [this, move](QAbstractButton* clicked) {
    if (clicked != move || !trashing_) return;
    const auto url = trashing_->url;
    model_.research().moveToTrash(url);
  });
  connect(trash_, &QDialog::finished, this, [this] { trashing_.reset(); });
  trash_->open();
}

QMessageBox* makeProblemAlert(const ProjectOpenProblem& problem, QWidget* parent) {
  QString since;
  if (const auto* locked = std::get_if<ProjectOpenProblem::Locked>(&problem.value)) {
    since = abbreviatedDateTimeText(locked->lock.createdAt, QLocale(), TimeStyle::standard);
  }
  const projects_view::ProblemAlert texts = projects_view::problemAlert(problem, since.toStdString());
  auto* box = alertBox(parent, ProjectsView::tr(texts.title.c_str()), qstr(texts.message));
  box->setObjectName(QStringLiteral("problemAlert"));
  for (const projects_view::ProblemButton kind : texts.buttons) {
    const QString title = ProjectsView::tr(std::string(projects_view::buttonTitle(kind)).c_str());
    QAbstractButton* button = nullptr;
    switch (kind) {
      case projects_view::ProblemButton::openReadOnly:
        button = box->addButton(title, QMessageBox::AcceptRole);
        box->setDefaultButton(static_cast<QPushButton*>(button));
        break;
      case projects_view::ProblemButton::overrideLock:
      case projects_view::ProblemButton::restorePreviousManifest:
        button = box->addButton(title, QMessageBox::DestructiveRole);
        break;
      case projects_view::ProblemButton::ok:
        button = box->addButton(QMessageBox::Ok);
        box->setEscapeButton(button);
        box->setDefaultButton(static_cast<QPushButton*>(button));
        break;
      case projects_view::ProblemButton::cancel:
        button = box->addButton(QMessageBox::Cancel);
        box->setEscapeButton(button);
        if (!box->defaultButton()) box->setDefaultButton(static_cast<QPushButton*>(button));
        break;
    }
    button->setObjectName(QString::fromLatin1(projects_view::buttonTitle(kind).data()));
  }
  return box;
}

void ProjectsView::syncProblem() {
  ResearchProjects& research = model_.research();
  const auto& problem = research.openProblem();
  if (problem_ && (!problem || problem != shownProblem_)) {
    // Gone, or replaced by a later open's: this alert no longer applies.
    problem_->disconnect(this);
    problem_->close();
    problem_ = nullptr;
  }
  if (!problem || problem_) return;
  shownProblem_ = problem;
  problem_ = makeProblemAlert(*problem, this);
  const std::filesystem::path url = std::visit([](const auto& p) { return p.url; }, problem->value);
  auto on = [this](projects_view::ProblemButton kind, auto action) {
    const QString name = QString::fromLatin1(projects_view::buttonTitle(kind).data());
    if (auto* button = problem_->findChild<QAbstractButton*>(name)) {
      connect(button, &QAbstractButton::clicked, this, action);
    }
  };
  on(projects_view::ProblemButton::openReadOnly, [&research, url] { research.open(url, true, false); });
  on(projects_view::ProblemButton::overrideLock, [&research, url] { research.open(url, false, true); });
  on(projects_view::ProblemButton::restorePreviousManifest,
     [&research, url] { research.restorePreviousManifest(url); });
  connect(problem_, &QDialog::finished, this, [this] {
    // Closing by any button clears the problem the alert showed (a later
    // open's problem stays).
    ResearchProjects& research = model_.research();
    if (research.openProblem() == shownProblem_) research.openProblem.set(std::nullopt);
    shownProblem_.reset();
  });
  problem_->open();
}

}  // namespace pollwick::ui
