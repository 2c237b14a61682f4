#include "pollwick/ui_kit/dialogs.hpp"

#include <memory>

#include <QClipboard>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStringList>
#include <QTextDocument>
#include <QVBoxLayout>

#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"

namespace pollwick::ui {

Dialogs::~Dialogs() = default;

namespace dialogs_detail {
// The panel starts in the kind's folder.
void startIn(QFileDialog* dialog, FileKind kind) {
  dialog->setDirectory(QString::fromStdString(FileFolders::start(kind).string()));
}

// `folderOf` gives the folder a choice keeps for `kind`.
void choose(QFileDialog* dialog, FileKind kind, Dialogs::PathAnswer answer,
            std::filesystem::path (*folderOf)(const std::filesystem::path&)) {
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::ApplicationModal);
  auto shared = std::make_shared<Dialogs::PathAnswer>(std::move(answer));
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, shared, kind, folderOf](int result) {
    if (!*shared) return;
    const auto done = std::move(*shared);
    *shared = nullptr;
    const QStringList files = dialog->selectedFiles();
    if (result == QDialog::Accepted && !files.isEmpty()) {
      const std::filesystem::path chosen(files.front().toStdString());
      FileFolders::remember(kind, folderOf(chosen));
      done(chosen);
    } else {
      done(std::nullopt);
    }
  });
  dialog->open();
}

std::filesystem::path folderHolding(const std::filesystem::path& chosen) { return chosen.parent_path(); }
std::filesystem::path itself(const std::filesystem::path& chosen) { return chosen; }

// A message box that opens centred over its parent's window. Qt centres a
// dialog over its parent but leaves the position to the window manager,
// and some (openbox) put it in a corner of the screen instead; moved once
// it has its size, it keeps the place it asked for.
class CentredMessageBox final : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    const QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
    if (over == nullptr || !over->isVisible()) return;
    move(over->frameGeometry().center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
  }
};
}  // namespace dialogs_detail

QString fileTypeFilter(std::span<const std::string_view> types) {
  QStringList filters;
  for (const std::string_view type : types) filters << QString::fromUtf8(type.data(), static_cast<qsizetype>(type.size()));
  return filters.join(QStringLiteral(";;"));
}

void QtDialogs::chooseSave(QWidget* parent, const SaveRequest& request, PathAnswer answer) {
  auto* dialog = new QFileDialog(parent);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  if (!request.filter.isEmpty()) dialog->setNameFilter(request.filter);
  if (!request.suffix.isEmpty()) dialog->setDefaultSuffix(request.suffix);
  dialogs_detail::startIn(dialog, request.kind);
  dialog->selectFile(request.suggestedName);
  dialogs_detail::choose(dialog, request.kind, std::move(answer), dialogs_detail::folderHolding);
}

void QtDialogs::chooseOpen(QWidget* parent, FileKind kind, const QString& filter, PathAnswer answer) {
  auto* dialog = new QFileDialog(parent);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFile);
  if (!filter.isEmpty()) dialog->setNameFilter(filter);
  dialogs_detail::startIn(dialog, kind);
  dialogs_detail::choose(dialog, kind, std::move(answer), dialogs_detail::folderHolding);
}

void Dialogs::chooseOpenFiles(QWidget* parent, const OpenFilesRequest& request, PathsAnswer answer) {
  chooseOpen(parent, request.kind, request.filter,
             [answer = std::move(answer)](std::optional<std::filesystem::path> file) {
               std::vector<std::filesystem::path> files;
               if (file) files.push_back(std::move(*file));
               answer(std::move(files));
             });
}

void QtDialogs::chooseOpenFiles(QWidget* parent, const OpenFilesRequest& request, PathsAnswer answer) {
  auto* dialog = new QFileDialog(parent);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::ExistingFiles);
  dialog->setWindowTitle(request.title);
  if (!request.filter.isEmpty()) dialog->setNameFilter(request.filter);
  if (!request.prompt.isEmpty()) dialog->setLabelText(QFileDialog::Accept, request.prompt);
  dialogs_detail::startIn(dialog, request.kind);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::ApplicationModal);
  auto shared = std::make_shared<PathsAnswer>(std::move(answer));
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, shared, kind = request.kind](int result) {
    if (!*shared) return;
    const auto done = std::move(*shared);
    *shared = nullptr;
    std::vector<std::filesystem::path> files;
    if (result == QDialog::Accepted) {
      for (const QString& file : dialog->selectedFiles()) files.emplace_back(file.toStdString());
    }
    if (!files.empty()) FileFolders::remember(kind, files.front().parent_path());
    done(std::move(files));
  });
  dialog->open();
}

void QtDialogs::chooseFolder(QWidget* parent, const FolderRequest& request, PathAnswer answer) {
  auto* dialog = new QFileDialog(parent);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  dialog->setWindowTitle(request.title.isEmpty() ? request.message : request.title);
  if (!request.title.isEmpty()) dialog->setAccessibleDescription(request.message);
  if (!request.prompt.isEmpty()) dialog->setLabelText(QFileDialog::Accept, request.prompt);
  dialogs_detail::startIn(dialog, request.kind);
  dialogs_detail::choose(dialog, request.kind, std::move(answer),
                         request.package ? dialogs_detail::folderHolding : dialogs_detail::itself);
}

void QtDialogs::ask(QWidget* parent, const Question& question, Answer answer) {
  auto* box = new QMessageBox(parent);
  box->setIcon(QMessageBox::Warning);
  box->setTextFormat(Qt::PlainText);
  box->setText(question.text);
  if (!question.detail.isEmpty()) box->setInformativeText(Qt::convertFromPlainText(question.detail));
  QPushButton* confirm =
      box->addButton(question.confirm, question.destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
  QPushButton* cancel = box->addButton(question.cancel, QMessageBox::RejectRole);
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  auto shared = std::make_shared<Answer>(std::move(answer));
  QObject::connect(box, &QMessageBox::finished, box, [box, confirm, shared] {
    if (!*shared) return;
    const auto done = std::move(*shared);
    *shared = nullptr;
    done(box->clickedButton() == confirm);
  });
  box->open();
}

void QtDialogs::askToSaveChanges(QWidget* parent, const SaveChangesQuestion& question,
                                 SaveChangesAnswerHandler answer) {
  auto* box = new dialogs_detail::CentredMessageBox(parent);
  box->setObjectName(QStringLiteral("saveChangesQuestion"));
  box->setIcon(QMessageBox::Warning);
  box->setTextFormat(Qt::PlainText);
  box->setText(question.text);
  if (!question.detail.isEmpty()) box->setInformativeText(Qt::convertFromPlainText(question.detail));
  // One role for all three: the desktops' button layouts order buttons by
  // role (some put the saving one last), but keep one role's in the order
  // they were added.
  QPushButton* save = box->addButton(question.save, QMessageBox::ActionRole);
  QPushButton* discard = box->addButton(question.discard, QMessageBox::ActionRole);
  QPushButton* cancel = box->addButton(question.cancel, QMessageBox::ActionRole);
  save->setObjectName(QStringLiteral("saveChanges"));
  discard->setObjectName(QStringLiteral("discardChanges"));
  cancel->setObjectName(QStringLiteral("cancel"));
  box->setDefaultButton(save);
  box->setEscapeButton(cancel);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  auto shared = std::make_shared<SaveChangesAnswerHandler>(std::move(answer));
  QObject::connect(box, &QMessageBox::finished, box, [box, save, discard, shared] {
    if (!*shared) return;
    const auto done = std::move(*shared);
    *shared = nullptr;
    const QAbstractButton* clicked = box->clickedButton();
    done(clicked == save      ? SaveChangesAnswer::save
         : clicked == discard ? SaveChangesAnswer::discard
                              : SaveChangesAnswer::cancel);
  });
  box->open();
}

void QtDialogs::alert(QWidget* parent, const QString& text, const QString& detail) {
  auto* box = new QMessageBox(QMessageBox::Warning, QString(), text, QMessageBox::Ok, parent);
  box->setTextFormat(Qt::PlainText);
  if (!detail.isEmpty()) box->setInformativeText(Qt::convertFromPlainText(detail));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  box->open();
}

void QtDialogs::showCopyableText(QWidget* parent, const QString& title, const QString& message, const QString& text) {
  auto* dialog = new QDialog(parent);
  dialog->setObjectName(QStringLiteral("copyableTextDialog"));
  dialog->setWindowTitle(title);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
  auto* layout = new QVBoxLayout(dialog);
  auto* label = new PlainLabel(message, dialog);
  label->setWordWrap(true);
  layout->addWidget(label);
  auto* line = new QPlainTextEdit(text, dialog);
  line->setObjectName(QStringLiteral("copyableText"));
  line->setReadOnly(true);
  line->setAccessibleName(title);
  line->setFont(monospacedFont(TextStyle::body));
  line->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  line->setFixedHeight(line->fontMetrics().lineSpacing() * 3 + 12);
  layout->addWidget(line);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
  auto* copy = buttons->addButton(QCoreApplication::translate("Dialogs", "Copy"), QDialogButtonBox::ActionRole);
  copy->setObjectName(QStringLiteral("copyButton"));
  QObject::connect(copy, &QPushButton::clicked, dialog, [text] { QGuiApplication::clipboard()->setText(text); });
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  layout->addWidget(buttons);
  dialog->resize(600, dialog->sizeHint().height());
  dialog->open();
}

}  // namespace pollwick::ui
