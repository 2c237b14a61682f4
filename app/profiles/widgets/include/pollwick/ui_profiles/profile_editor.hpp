#pragma once

// The profile editor beside the library: a header (name, identity,
// "Read-only (extension)", and while the draft differs from the stored
// profile a change note, Revert and Save, Ctrl+S), the eight-tab picker and
// the selected tab. Every tab edits the draft through changeDraft; nothing
// reaches the library until Save, which saves the draft as the next
// revision with the typed note or "Edited". The draft and the note of a
// library profile are the Lab's (Lab::profileDraftFor), so an editor made
// again for the same stored profile (the pane left and shown again) shows
// them as they were. The library makes the editor anew when the stored
// profile's revision changes, so after a save it starts again from the saved
// profile on the Commands tab.
//
// A read-only (built-in or extension) profile shows its tabs 0 to 6
// disabled; its History tab stays operable.
//
// A draft whose name is blank is not saved: Save (like the quit's Save)
// leaves it dirty, and the editor turns to the General tab, where "A profile
// needs a name." stands beside the name field until a name is typed. An
// editor made for a draft so refused opens on that tab.

#include <functional>
#include <memory>
#include <optional>

#include <QWidget>

#include "pollwick/app_lab/profile_draft.hpp"

class QLabel;
class QLineEdit;
class QPushButton;
class QShortcut;
class QVBoxLayout;

namespace pollwick {
class AppModel;
}

namespace pollwick::ui {

class Dialogs;
class ElidedLabel;
class SegmentedControl;

class ProfileEditor final : public QWidget {
 public:
  // `dialogs` answers the Commands tab's import and export; without it they
  // do nothing.
  ProfileEditor(AppModel& model, DeviceProfile original, bool editable, QWidget* parent = nullptr,
                Dialogs* dialogs = nullptr);

  AppModel& model() const { return model_; }
  Dialogs* dialogs() const { return dialogs_; }
  const DeviceProfile& draft() const { return state_->draft(); }
  const DeviceProfile& original() const { return state_->original(); }
  bool editable() const { return state_->editable(); }
  bool isDirty() const { return state_->isDirty(); }
  int tab() const { return tab_; }
  // Whether a save was refused for want of the name the draft still lacks,
  // and the signal of each refusal.
  bool nameRefused() const { return state_->nameRefused(); }
  const Signal<>& nameRefusals() const { return state_->refused(); }
  QString changeNote() const;

  // Applies `edit` to the draft and updates the header and the tab titles;
  // the shown tab, which made the edit, is left as it is.
  void changeDraft(const std::function<void(DeviceProfile&)>& edit);
  void setTab(int tab);
  void revert();
  // Saves while dirty (the note typed, else "Edited"); nothing otherwise,
  // and nothing but the refusal for a blank name.
  void save();

  QWidget* tabView() const { return tabView_; }
  SegmentedControl* tabPicker() const { return picker_; }

 private:
  void refreshHeader();
  void showTab();
  void showNameRequired();

  AppModel& model_;
  Dialogs* dialogs_;
  std::shared_ptr<ProfileDraft> state_;
  int tab_ = 2;
  ElidedLabel* name_;
  ElidedLabel* identity_;
  QLineEdit* note_;
  QPushButton* revert_;
  QPushButton* save_;
  QShortcut* saveShortcut_;
  SegmentedControl* picker_;
  QVBoxLayout* tabLayout_;
  QWidget* tabView_ = nullptr;
};

// The view of tab `tab` (0 to 7, anything else the history) over the
// editor's draft.
QWidget* makeProfileTab(int tab, ProfileEditor& editor, QWidget* parent);

}  // namespace pollwick::ui
