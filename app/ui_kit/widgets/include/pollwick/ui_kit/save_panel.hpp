#pragma once

// The two helpers through which every single-file export is saved: the user
// names the file in a save panel that offers one file type, then the content
// is written atomically (core's writeFileAtomically). The outcome is saved,
// cancelled or failed; a failed write shows the plain-text alert "Couldn't
// save <file name>: <reason>." and leaves an existing file whole, and a
// cancel is silent. The panel starts in the folder of the name's kind of
// file (fileKindForName), and a name typed without an extension gets the
// suggested name's. The suggested name is offered with each "/" replaced by
// "-": a suggestion never names a folder.

#include <functional>
#include <optional>
#include <string>

#include <QMimeType>
#include <QString>

#include "pollwick/app_ui_kit/save_texts.hpp"
#include "pollwick/core/bytes/byte_reader.hpp"

class QWidget;

namespace pollwick::ui {

class Dialogs;

using SaveDone = std::function<void(SaveOutcome)>;

// The file type the panel offers for `suggestedName`: the registry's type for
// its extension when that is a kind of data, else plain text.
QMimeType contentTypeForName(const QString& suggestedName);
// The panel's filter for `type`: "JSON document (*.json)"; for a type
// without name patterns (generic data) "All Files (*)".
QString fileFilter(const QMimeType& type);
// The filter for a save of `suggestedName` as `type`: fileFilter(type), led
// by the name's own pattern when the type's patterns miss it ("JSON document
// (*.pollwickdiscovery *.json)").
QString fileFilter(const QMimeType& type, const QString& suggestedName);

void saveDataWithPanel(Dialogs& dialogs, QWidget* parent, Bytes data, const QString& suggestedName,
                       const QMimeType& contentType, SaveDone done = {});
// `text` as UTF-8 (no byte-order mark, line endings as they are), offered as
// the type of the suggested name's extension.
void saveTextWithPanel(Dialogs& dialogs, QWidget* parent, std::string text, const QString& suggestedName,
                       SaveDone done = {});

// Runs a save's work off the main thread: `write` on a worker, in order with
// the other file work, and `written` afterwards on the main thread with what
// `write` gave (why it failed, or nothing).
using BackgroundWrite = std::function<void(std::function<std::optional<std::string>()> write,
                                           std::function<void(std::optional<std::string>)> written)>;

// The same save for content that is built after the file is chosen: once the
// user has named the file, `background` runs `build` (the message of what it
// throws is the reason the save failed) and the atomic write. A failure shows
// the alert of saveDataWithPanel on `parent`, or on its window once `parent`
// has gone; a cancel is silent and builds nothing.
void saveBuiltDataWithPanel(Dialogs& dialogs, QWidget* parent, const QString& suggestedName,
                            const QMimeType& contentType, std::function<Bytes()> build,
                            const BackgroundWrite& background, SaveDone done = {});

}  // namespace pollwick::ui
