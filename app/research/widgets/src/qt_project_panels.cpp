#include "pollwick/ui_research/qt_project_panels.hpp"

#include <string>

#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_kit/file_folders.hpp"
#include "pollwick/ui_kit/plain_text.hpp"

namespace pollwick::ui {

QtProjectPanels::QtProjectPanels(std::shared_ptr<Dialogs> dialogs, std::function<QWidget*()> parent)
    : dialogs_(std::move(dialogs)), parent_(std::move(parent)) {}

void QtProjectPanels::chooseProject(bool readOnly, PathAnswer answer) {
  FolderRequest request;
  request.message = tr(std::string(openMessage).c_str());
  request.prompt = tr(std::string(readOnly ? openReadOnlyPrompt : openPrompt).c_str());
  request.title = readOnly ? tr("Open Project Read-Only") : tr("Open Project");
  request.kind = FileKind::projects;
  request.package = true;
  dialogs_->chooseFolder(parent_ ? parent_() : nullptr, request, std::move(answer));
}

void QtProjectPanels::confirmDiscardingDrafts(std::size_t count, std::string_view title, Answer answer) {
  Question question;
  question.text = tr(std::string(discardTitle).c_str());
  question.detail = qstr(discardMessage(count, title));
  question.confirm = tr(std::string(discardButton).c_str());
  question.cancel = tr(std::string(cancelButton).c_str());
  question.destructive = true;
  dialogs_->ask(parent_ ? parent_() : nullptr, question, std::move(answer));
}

void QtProjectPanels::askAboutDraftsBeforeQuitting(std::size_t count, std::string_view title,
                                                   DraftsAnswerHandler answer) {
  SaveChangesQuestion question;
  question.text = qstr(quitTitle(title));
  question.detail = qstr(discardMessage(count, title));
  question.save = tr(std::string(saveButton).c_str());
  question.discard = tr(std::string(discardButton).c_str());
  question.cancel = tr(std::string(cancelButton).c_str());
  dialogs_->askToSaveChanges(parent_ ? parent_() : nullptr, question,
                             [answer = std::move(answer)](SaveChangesAnswer chosen) {
                               switch (chosen) {
                                 case SaveChangesAnswer::save: answer(DraftsAnswer::save); return;
                                 case SaveChangesAnswer::discard: answer(DraftsAnswer::discard); return;
                                 case SaveChangesAnswer::cancel: answer(DraftsAnswer::cancel); return;
                               }
                             });
}

void QtProjectPanels::chooseExportDestination(bool asZIP, std::string_view proposedName, PathAnswer answer) {
  SaveRequest request;
  request.suggestedName = qstr(proposedName);
  request.filter = asZIP ? tr("ZIP archive (*.zip)") : tr("Pollwick research project (*.pollwick)");
  request.suffix = asZIP ? QStringLiteral("zip") : QStringLiteral("pollwick");
  request.kind = FileKind::projects;
  dialogs_->chooseSave(parent_ ? parent_() : nullptr, request, std::move(answer));
}

void QtProjectPanels::chooseCopyDestination(std::string_view proposedName, PathAnswer answer) {
  SaveRequest request;
  request.suggestedName = qstr(proposedName);
  request.kind = fileKindForName(request.suggestedName);
  dialogs_->chooseSave(parent_ ? parent_() : nullptr, request, std::move(answer));
}

void QtProjectPanels::chooseFiles(std::string_view message, FilesAnswer answer) {
  OpenFilesRequest request;
  request.title = qstr(message);
  request.prompt = tr(std::string(addFilesPrompt).c_str());
  dialogs_->chooseOpenFiles(parent_ ? parent_() : nullptr, request, std::move(answer));
}

}  // namespace pollwick::ui
