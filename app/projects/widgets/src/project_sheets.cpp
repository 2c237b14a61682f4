#include "pollwick/ui_projects/project_sheets.hpp"

#include <memory>
#include <utility>

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "pollwick/app_projects/project_rows.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/core/white_space.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_kit/file_folders.hpp"
#include "pollwick/ui_kit/elided_label.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"

namespace pollwick::ui {

namespace project_sheets {

std::string trimmedName(const QLineEdit* field) { return trimmedWhiteSpace(field->text().toStdString()); }

QVBoxLayout* sheetColumn(QDialog* sheet, int width, const QString& heading) {
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setFixedWidth(width);
  auto* column = new QVBoxLayout(sheet);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(12);
  auto* title = new PlainLabel(heading, sheet);
  title->setObjectName(QStringLiteral("sheetTitle"));
  title->setFont(ui::font(TextStyle::headline));
  sheet->setWindowTitle(heading);
  column->addWidget(title);
  return column;
}

QLabel* captionNote(const QString& text, QWidget* parent) {
  auto* note = new PlainLabel(text, parent);
  note->setObjectName(QStringLiteral("sheetNote"));
  note->setFont(ui::font(TextStyle::caption));
  note->setWordWrap(true);
  setTextColour(note, Colour::secondaryLabel);
  return note;
}

// Cancel (Escape) and the confirming button (the default, Return), after a
// stretch. Only the confirming button takes Return: the others are never
// default.
QPushButton* buttonRow(QDialog* sheet, QVBoxLayout* column, const QString& action) {
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  auto* cancel = new QPushButton(QDialog::tr("Cancel"), sheet);
  cancel->setObjectName(QStringLiteral("cancelButton"));
  cancel->setAutoDefault(false);
  QObject::connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
  auto* confirm = new QPushButton(action, sheet);
  confirm->setObjectName(QStringLiteral("actionButton"));
  confirm->setDefault(true);
  row->addWidget(cancel);
  row->addWidget(confirm);
  column->addLayout(row);
  return confirm;
}

}  // namespace project_sheets

using namespace project_sheets;

ProjectNameSheet::ProjectNameSheet(const QString& title, const QString& action, const std::string& initialTitle,
                                   std::optional<std::vector<std::string>> initialTags,
                                   std::optional<std::string> footnote, Done done, QWidget* parent)
    : QDialog(parent), name_(new QLineEdit(this)) {
  auto* column = sheetColumn(this, 420, title);
  auto* form = new QFormLayout;
  name_->setObjectName(QStringLiteral("nameField"));
  name_->setText(qstr(initialTitle));
  form->addRow(tr("Title"), name_);
  if (initialTags) {
    tags_ = new QLineEdit(this);
    tags_->setObjectName(QStringLiteral("tagsField"));
    tags_->setText(qstr(projects_view::joinTags(*initialTags)));
    form->addRow(tr("Tags (comma-separated)"), tags_);
  }
  column->addLayout(form);
  if (footnote) column->addWidget(captionNote(qstr(*footnote), this));
  action_ = buttonRow(this, column, action);
  auto sync = [this] { action_->setEnabled(!trimmedName(name_).empty()); };
  connect(name_, &QLineEdit::textChanged, this, sync);
  sync();
  connect(action_, &QPushButton::clicked, this, [this, done = std::move(done)] {
    if (trimmedName(name_).empty()) return;
    const auto tags = tags_ ? projects_view::parseTags(tags_->text().toStdString()) : std::vector<std::string>{};
    if (done) done(trimmedName(name_), tags);
    accept();
  });
}

NewProjectSheet::NewProjectSheet(AppModel& model, Dialogs& dialogs, QWidget* parent)
    : QDialog(parent),
      model_(model),
      dialogs_(dialogs),
      name_(new QLineEdit(this)),
      tags_(new QLineEdit(this)),
      location_(new ElidedLabel(this)),
      useLibrary_(new QPushButton(tr("Use Pollwick's Folder"), this)) {
  auto* column = sheetColumn(this, 460, tr("New Research Project"));
  auto* form = new QFormLayout;
  name_->setObjectName(QStringLiteral("nameField"));
  tags_->setObjectName(QStringLiteral("tagsField"));
  form->addRow(tr("Title"), name_);
  form->addRow(tr("Tags (comma-separated)"), tags_);
  auto* where = new QHBoxLayout;
  location_->setObjectName(QStringLiteral("locationText"));
  setTextColour(location_, Colour::secondaryLabel);
  auto* choose = new QPushButton(tr("Choose\u2026"), this);
  choose->setObjectName(QStringLiteral("chooseFolderButton"));
  choose->setAutoDefault(false);
  useLibrary_->setObjectName(QStringLiteral("useLibraryButton"));
  useLibrary_->setAutoDefault(false);
  where->addWidget(location_, 1);
  where->addWidget(choose);
  where->addWidget(useLibrary_);
  form->addRow(tr("Location"), where);
  column->addLayout(form);
  column->addWidget(captionNote(qstr(PlatformTexts::text(PlatformTexts::Key::projectsNewProjectNote)), this));
  create_ = buttonRow(this, column, tr("Create"));
  auto sync = [this] { create_->setEnabled(!trimmedName(name_).empty()); };
  connect(name_, &QLineEdit::textChanged, this, sync);
  sync();
  showLocation();

  connect(choose, &QPushButton::clicked, this, [this] {
    QPointer<NewProjectSheet> self(this);
    dialogs_.chooseFolder(this, FolderRequest{tr("Choose the folder for the new project."), tr("Choose"),
                                              FileKind::projects},
                          [self](std::optional<std::filesystem::path> chosen) {
                            // A cancelled panel keeps the location.
                            if (!self || !chosen) return;
                            self->folder_ = std::move(chosen);
                            self->showLocation();
                          });
  });
  connect(useLibrary_, &QPushButton::clicked, this, [this] {
    folder_.reset();
    showLocation();
  });
  connect(create_, &QPushButton::clicked, this, [this] {
    const std::string title = trimmedName(name_);
    if (title.empty()) return;
    // The controller makes the package in the background and reports in
    // the busy text and the console; the sheet closes now.
    model_.research().createProject(title, projects_view::parseTags(tags_->text().toStdString()), folder_);
    accept();
  });
}

QString NewProjectSheet::locationText() const { return location_->fullText(); }

void NewProjectSheet::showLocation() {
  location_->setFullText(folder_ ? qstr(projects_view::abbreviatingWithTilde(folder_->string(),
                                                                             projects_view::homeFolder()))
                                 : tr("Pollwick's projects folder"));
  useLibrary_->setVisible(folder_.has_value());
}

}  // namespace pollwick::ui
