#include "pollwick/ui_profiles/profile_editor.hpp"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QSizePolicy>
#include <QVBoxLayout>

#include "pollwick/app_profiles/profile_texts.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/ui_kit/elided_label.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/segmented_control.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/watch.hpp"
#include "pollwick/ui_profiles/command_tabs.hpp"
#include "pollwick/ui_profiles/profile_tabs.hpp"
#include "pollwick/ui_shell/pane_registry.hpp"

namespace pollwick::ui {

namespace profile_editor {

constexpr int headerSpacing = 8;

QStringList tabTitles(const DeviceProfile& draft) {
  QStringList titles;
  for (const std::string& title : profile_texts::tabTitles(draft)) titles << qstr(title);
  return titles;
}

}  // namespace profile_editor

ProfileEditor::ProfileEditor(AppModel& model, DeviceProfile original, bool editable, QWidget* parent,
                             Dialogs* dialogs)
    : QWidget(parent), model_(model), dialogs_(dialogs), state_(model.lab().profileDraftFor(original, editable)),
      tab_(model.lab().shownProfileTab().value_or(profile_texts::commandsTab)),
      name_(new ElidedLabel(this, Qt::ElideRight)), identity_(new ElidedLabel(this, Qt::ElideRight)), note_(new QLineEdit(this)),
      revert_(new QPushButton(QStringLiteral("Revert"), this)), save_(new QPushButton(QStringLiteral("Save"), this)),
      saveShortcut_(new QShortcut(QKeySequence(QStringLiteral("Ctrl+S")), this)),
      picker_(new SegmentedControl(QStringLiteral("Profile section"), profile_editor::tabTitles(state_->draft()), this,
                                   SegmentedControl::Flow::wrapping)),
      tabLayout_(new QVBoxLayout) {
  setObjectName(QStringLiteral("profileEditor"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(10, 6, 10, 6);
  header->setSpacing(profile_editor::headerSpacing);
  name_->setObjectName(QStringLiteral("profileName"));
  name_->setFont(ui::font(TextStyle::headline));
  identity_->setObjectName(QStringLiteral("profileIdentity"));
  identity_->setFont(monospacedFont(TextStyle::caption));
  setTextColour(identity_, Colour::secondaryLabel);
  // The name takes the room the rest leaves and ends in "…" when it is
  // short; the VID:PID and revision beside it shorten only after it.
  header->addWidget(name_, 1, Qt::AlignVCenter);
  header->addWidget(identity_, 0, Qt::AlignVCenter);
  if (!editable) {
    auto* mark = new PlainLabel(qstr(profile_texts::readOnlyMark), this);
    mark->setObjectName(QStringLiteral("readOnlyMark"));
    mark->setFont(ui::font(TextStyle::caption));
    setTextColour(mark, Colour::orange);
    header->addWidget(mark, 0, Qt::AlignVCenter);
  }
  note_->setObjectName(QStringLiteral("changeNote"));
  note_->setPlaceholderText(QStringLiteral("Change note"));
  note_->setAccessibleName(QStringLiteral("Change note"));
  // 200 wide where there is room; narrower in a small window.
  note_->setMinimumWidth(60);
  note_->setMaximumWidth(200);
  note_->setText(qstr(state_->changeNote()));
  revert_->setObjectName(QStringLiteral("revert"));
  save_->setObjectName(QStringLiteral("save"));
  for (QWidget* w : {static_cast<QWidget*>(note_), static_cast<QWidget*>(revert_), static_cast<QWidget*>(save_)}) {
    w->setFont(ui::font(TextStyle::small));
    // Their least room stays while they are hidden, so the editor asks for
    // the same least width saved and edited (an edit never moves the
    // window's columns), while a clean header gives the name the rest.
    header->addWidget(w, 0, Qt::AlignVCenter);
  }
  layout->addLayout(header);

  auto* pickerRow = new QHBoxLayout;
  pickerRow->setContentsMargins(8, 0, 8, 6);
  picker_->setObjectName(QStringLiteral("profileTabs"));
  pickerRow->addWidget(picker_);
  layout->addLayout(pickerRow);
  layout->addWidget(horizontalDivider(this));
  tabLayout_->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(tabLayout_, 1);

  saveShortcut_->setContext(Qt::WindowShortcut);
  connect(saveShortcut_, &QShortcut::activated, this, [this] { save(); });
  connect(save_, &QPushButton::clicked, this, [this] { save(); });
  connect(revert_, &QPushButton::clicked, this, [this] { revert(); });
  connect(note_, &QLineEdit::textChanged, this,
          [this](const QString& text) { state_->setChangeNote(text.toStdString()); });
  connect(picker_, &SegmentedControl::currentIndexChanged, this, [this](int index) { setTab(index); });
  // A draft whose save was refused for its blank name opens where it says why.
  if (state_->nameRefused()) tab_ = profile_texts::generalTab;
  watch(this, {&state_->refused()}, [this] { showNameRequired(); });
  picker_->setCurrentIndex(tab_);
  refreshHeader();
  showTab();
}

QString ProfileEditor::changeNote() const { return note_->text(); }

void ProfileEditor::changeDraft(const std::function<void(DeviceProfile&)>& edit) {
  // A read-only profile is never edited, whatever a tab asks.
  if (!state_->editable()) return;
  state_->change(edit);
  refreshHeader();
}

void ProfileEditor::setTab(int tab) {
  if (tab == tab_) return;
  tab_ = tab;
  // The pane built again, or another profile shown, opens on this tab.
  model_.lab().shownProfileTab.set(tab);
  if (picker_->currentIndex() != tab) picker_->setCurrentIndex(tab);
  showTab();
}

void ProfileEditor::revert() {
  state_->revert();
  refreshHeader();
  showTab();  // the shown tab drew the draft that is gone
}

void ProfileEditor::save() {
  if (!state_->editable() || !state_->isDirty()) return;
  // Nothing is written: the refusal's observer shows the name field and why.
  if (state_->refuseNameless()) return;
  const std::string note = state_->saveNote();
  // The raised revision makes the library build a fresh editor for the saved
  // profile (the Lab lets this draft go); this one is then replaced. A save
  // that fails keeps this editor, its draft and its note (the Lab says why).
  const QPointer<QLineEdit> field = note_;
  if (model_.lab().saveProfile(state_->draft(), note) && field) field->clear();
}

void ProfileEditor::showNameRequired() {
  setTab(profile_texts::generalTab);
  if (tabView_ == nullptr) return;
  if (auto* field = tabView_->findChild<QLineEdit*>(QStringLiteral("deviceName"))) {
    field->setFocus(Qt::OtherFocusReason);
  }
}

void ProfileEditor::refreshHeader() {
  const DeviceProfile& draft = state_->draft();
  name_->setFullText(qstr(draft.name));
  identity_->setFullText(qstr(profile_texts::headerIdentity(draft)));
  const bool dirty = state_->isDirty();
  // Hidden, the note keeps only its least room, so a clean header gives the
  // name the rest; shown, it grows into the name's room, never the editor's.
  note_->setMaximumWidth(dirty ? 200 : note_->minimumWidth());
  note_->setVisible(dirty);
  // Clean, the name's least width holds the hidden note's, Revert's and
  // Save's, so the header's least width is the same either way.
  if (state_->editable()) {
    const int actions = note_->minimumWidth() + revert_->sizeHint().width() + save_->sizeHint().width() +
                        3 * profile_editor::headerSpacing;
    name_->setMinimumWidth(dirty ? 0 : name_->minimumSizeHint().width() + actions);
  }
  revert_->setVisible(dirty);
  save_->setVisible(dirty);
  saveShortcut_->setEnabled(dirty);
  const QStringList titles = profile_editor::tabTitles(draft);
  for (int i = 0; i < picker_->count() && i < titles.size(); ++i) {
    if (picker_->segment(i)->text() != titles[i]) picker_->segment(i)->setText(titles[i]);
  }
}

void ProfileEditor::showTab() {
  if (tabView_) {
    tabLayout_->removeWidget(tabView_);
    tabView_->deleteLater();
    tabView_->hide();
  }
  tabView_ = makeProfileTab(tab_, *this, this);
  tabView_->setEnabled(state_->editable() || tab_ == profile_texts::historyTab || tab_ < 0 || tab_ > 7);
  tabLayout_->addWidget(tabView_, 1);
}

QWidget* makeProfileTab(int tab, ProfileEditor& editor, QWidget* parent) {
  switch (tab) {
    case 0: return makeGeneralTab(editor, parent);
    case 1: return makeInterfacesTab(editor, parent);
    case 2: return new CommandLibraryTab(editor, editor.dialogs(), parent);
    case 3: return new FeaturesTab(editor, parent);
    case 4: return new DecodersTab(editor, parent);
    case 5: return makeSafetyTab(editor, parent);
    case 6: return makeDocumentationTab(editor, parent);
    default: return makeHistoryTab(editor, parent);
  }
}

}  // namespace pollwick::ui
