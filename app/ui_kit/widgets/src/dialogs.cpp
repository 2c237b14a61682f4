#include "pollwick/ui_kit/dialogs.hpp"

#include <memory>

#include <QFileDialog>
#include <QMessageBox>
#include <QTextDocument>

namespace pollwick::ui {

Dialogs::~Dialogs() = default;

namespace dialogs_detail {
void choose(QFileDialog* dialog, Dialogs::PathAnswer answer) {
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::ApplicationModal);
  auto shared = std::make_shared<Dialogs::PathAnswer>(std::move(answer));
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, shared](int result) {
    if (!*shared) return;
    const auto done = std::move(*shared);
    *shared = nullptr;
    const QStringList files = dialog->selectedFiles();
    if (result == QDialog::Accepted && !files.isEmpty()) {
      done(std::filesystem::path(files.front().toStdString()));
    } else {
      done(std::nullopt);
    }
  });
  dialog->open();
}
}  // namespace dialogs_detail

void QtDialogs::chooseSave(QWidget* parent, const SaveRequest& request, PathAnswer answer) {
  auto* dialog = new QFileDialog(parent);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  if (!request.filter.isEmpty()) dialog->setNameFilter(request.filter);
  if (!request.suffix.isEmpty()) dialog->setDefaultSuffix(request.suffix);
  dialog->selectFile(request.suggestedName);
  dialogs_detail::choose(dialog, std::move(answer));
}

void QtDialogs::chooseOpen(QWidget* parent, const QString& filter, PathAnswer answer) {
  auto* dialog = new QFileDialog(parent);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  if (!filter.isEmpty()) dialog->setNameFilter(filter);
  dialogs_detail::choose(dialog, std::move(answer));
}

void QtDialogs::alert(QWidget* parent, const QString& text, const QString& detail) {
  auto* box = new QMessageBox(QMessageBox::Warning, QString(), text, QMessageBox::Ok, parent);
  box->setTextFormat(Qt::PlainText);
  if (!detail.isEmpty()) box->setInformativeText(Qt::convertFromPlainText(detail));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  box->open();
}

}  // namespace pollwick::ui
