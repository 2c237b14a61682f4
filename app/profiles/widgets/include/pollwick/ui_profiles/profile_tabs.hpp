#pragma once

// The profile editor's tabs built so far: General (with HexField),
// Interfaces, Safety, Documentation and History. Each edits the editor's
// draft through ProfileEditor::changeDraft and keeps no state of its own;
// the editor makes a tab anew each time it is shown.

#include <cstdint>
#include <functional>

#include <QLineEdit>
#include <QWidget>

namespace pollwick::ui {

class ProfileEditor;

// A 16-bit value as four hexadecimal digits. Typing sets the value whenever
// the text reads (profile_texts::hexFieldValue); leaving the field shows the
// value again.
class HexField final : public QLineEdit {
 public:
  HexField(const QString& title, std::uint16_t value, std::function<void(std::uint16_t)> changed,
           QWidget* parent = nullptr);

 private:
  std::uint16_t value_;
};

QWidget* makeGeneralTab(ProfileEditor& editor, QWidget* parent);
QWidget* makeInterfacesTab(ProfileEditor& editor, QWidget* parent);
QWidget* makeSafetyTab(ProfileEditor& editor, QWidget* parent);
QWidget* makeDocumentationTab(ProfileEditor& editor, QWidget* parent);
QWidget* makeHistoryTab(ProfileEditor& editor, QWidget* parent);

}  // namespace pollwick::ui
