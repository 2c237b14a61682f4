#include "pollwick/ui_kit/save_panel.hpp"

#include <system_error>

#include <QMimeDatabase>
#include <QPointer>
#include <QWidget>

#include "pollwick/core/files.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_kit/plain_text.hpp"

namespace pollwick::ui {

QMimeType contentTypeForName(const QString& suggestedName) {
  const QMimeDatabase database;
  const QString extension = qstr(fileNameExtension(suggestedName.toStdString()));
  const QMimeType plain = database.mimeTypeForName(QStringLiteral("text/plain"));
  if (extension.isEmpty()) return plain;
  const QMimeType type =
      database.mimeTypeForFile(QStringLiteral("file.") + extension, QMimeDatabase::MatchExtension);
  // Folders and other non-file types (inode/*) and the unknown default are
  // not data a file holds.
  if (!type.isValid() || type.isDefault() || type.name().startsWith(QLatin1String("inode/"))) return plain;
  return type;
}

QString fileFilter(const QMimeType& type) {
  // A type without name patterns (generic data) matches any file.
  if (type.globPatterns().isEmpty()) return QStringLiteral("All Files (*)");
  return type.filterString();
}

void saveDataWithPanel(Dialogs& dialogs, QWidget* parent, Bytes data, const QString& suggestedName,
                       const QMimeType& contentType, SaveDone done) {
  SaveRequest request{suggestedName, fileFilter(contentType), contentType.preferredSuffix()};
  QPointer<QWidget> guard = parent;
  auto* dialogsPtr = &dialogs;
  // Shared, not copied, while the panel is open.
  auto shared = std::make_shared<const Bytes>(std::move(data));
  dialogs.chooseSave(parent, request,
                     [shared, done = std::move(done), guard, parent,
                      dialogsPtr](std::optional<std::filesystem::path> chosen) {
                       const auto report = [&](SaveOutcome outcome) {
                         if (done) done(outcome);
                       };
                       if (!chosen) {
                         report(SaveOutcome::cancelled);
                         return;
                       }
                       try {
                         writeFileAtomically(*chosen, ByteSpan(*shared));
                       } catch (const FileSystemFailure& failure) {
                         const std::string reason = std::system_category().message(failure.error.code);
                         const std::string name = chosen->filename().string();
                         dialogsPtr->alert(guard ? parent : nullptr, qstr(saveFailureText(name, reason)));
                         report(SaveOutcome::failed);
                         return;
                       }
                       report(SaveOutcome::saved);
                     });
}

void saveTextWithPanel(Dialogs& dialogs, QWidget* parent, std::string text, const QString& suggestedName,
                       SaveDone done) {
  Bytes data(text.begin(), text.end());
  saveDataWithPanel(dialogs, parent, std::move(data), suggestedName, contentTypeForName(suggestedName),
                    std::move(done));
}

}  // namespace pollwick::ui
