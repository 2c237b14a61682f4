#include "pollwick/ui_kit/save_panel.hpp"

#include <system_error>

#include <QMimeDatabase>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "pollwick/core/files.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_kit/file_folders.hpp"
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

QString fileFilter(const QMimeType& type, const QString& suggestedName) {
  const QString extension = qstr(fileNameExtension(suggestedName.toStdString()));
  const QString own = QStringLiteral("*.") + extension;
  const QStringList patterns = type.globPatterns();
  if (extension.isEmpty() || patterns.isEmpty() || patterns.contains(own, Qt::CaseInsensitive)) {
    return fileFilter(type);
  }
  // A name the type doesn't know (a session file offered as JSON): its own
  // pattern first, so the filter matches the name.
  const QString comment = type.comment().isEmpty() ? type.name() : type.comment();
  return QStringLiteral("%1 (%2 %3)").arg(comment, own, patterns.join(QLatin1Char(' ')));
}

namespace save_panel_detail {
// A name suggested from a document's title holds no folder: each "/" becomes
// "-", so a name such as "../../x" cannot aim the panel at another folder.
QString suggestionWithoutFolders(const QString& suggestedName) {
  QString name = suggestedName;
  return name.replace(QLatin1Char('/'), QLatin1Char('-'));
}

// The request of a save of `suggestedName` as `contentType`: the name's own
// extension is the one added to a name typed without one, and the panel
// starts in the folder of the name's kind of file.
SaveRequest requestFor(const QString& suggestedName, const QMimeType& contentType) {
  const QString extension = qstr(fileNameExtension(suggestedName.toStdString()));
  const bool typed = !contentType.globPatterns().isEmpty();
  return {suggestionWithoutFolders(suggestedName), fileFilter(contentType, suggestedName),
          typed && !extension.isEmpty() ? extension : contentType.preferredSuffix(), fileKindForName(suggestedName)};
}

// Writes the file atomically; gives why it failed, or nothing.
std::optional<std::string> writeSaved(const std::filesystem::path& file, ByteSpan data) {
  try {
    writeFileAtomically(file, data);
  } catch (const FileSystemFailure& failure) {
    return std::system_category().message(failure.error.code);
  }
  return std::nullopt;
}
}  // namespace save_panel_detail

void saveDataWithPanel(Dialogs& dialogs, QWidget* parent, Bytes data, const QString& suggestedName,
                       const QMimeType& contentType, SaveDone done) {
  const SaveRequest request = save_panel_detail::requestFor(suggestedName, contentType);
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
                       if (const auto reason = save_panel_detail::writeSaved(*chosen, ByteSpan(*shared))) {
                         const std::string name = chosen->filename().string();
                         dialogsPtr->alert(guard ? parent : nullptr, qstr(saveFailureText(name, *reason)));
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

void saveBuiltDataWithPanel(Dialogs& dialogs, QWidget* parent, const QString& suggestedName,
                            const QMimeType& contentType, std::function<Bytes()> build,
                            const BackgroundWrite& background, SaveDone done) {
  const SaveRequest request = save_panel_detail::requestFor(suggestedName, contentType);
  QPointer<QWidget> guard = parent;
  QPointer<QWidget> window = parent != nullptr ? parent->window() : nullptr;
  auto* dialogsPtr = &dialogs;
  dialogs.chooseSave(parent, request,
                     [build = std::move(build), background, done = std::move(done), guard, window,
                      dialogsPtr](std::optional<std::filesystem::path> chosen) mutable {
                       if (!chosen) {
                         if (done) done(SaveOutcome::cancelled);
                         return;
                       }
                       const std::filesystem::path file = *chosen;
                       background(
                           [build = std::move(build), file]() -> std::optional<std::string> {
                             Bytes data;
                             try {
                               data = build();
                             } catch (const std::exception& failure) {
                               return std::string(failure.what());
                             }
                             return save_panel_detail::writeSaved(file, ByteSpan(data));
                           },
                           [file, done, guard, window, dialogsPtr](std::optional<std::string> failure) {
                             if (failure) {
                               // The dialogs belong to the window: with it gone
                               // there is nobody left to tell.
                               if (window) {
                                 QWidget* on = guard ? guard.data() : window.data();
                                 dialogsPtr->alert(on, qstr(saveFailureText(file.filename().string(), *failure)));
                               }
                               if (done) done(SaveOutcome::failed);
                               return;
                             }
                             if (done) done(SaveOutcome::saved);
                           });
                     });
}

}  // namespace pollwick::ui
