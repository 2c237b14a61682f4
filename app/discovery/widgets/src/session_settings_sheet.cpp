#include "pollwick/ui_discovery/session_settings_sheet.hpp"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTextDocument>
#include <QVBoxLayout>

#include "pollwick/app_discovery/discovery_texts.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/profiles/built_in_profiles.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"

namespace pollwick::ui {

namespace texts = discovery_texts;

namespace session_fields {

// A field that starts as one line is one: its text wraps as it grows, but
// Return and Enter go to the sheet (its default button) instead of breaking
// the line, and pasted line breaks become spaces.
class OneLineField final : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      event->ignore();
      return;
    }
    QPlainTextEdit::keyPressEvent(event);
  }
  void insertFromMimeData(const QMimeData* source) override {
    QString text = source->text();
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    insertPlainText(text);
  }
};

}  // namespace session_fields

QPlainTextEdit* growingField(int minLines, int maxLines, QWidget* parent) {
  auto* field = minLines <= 1 ? new session_fields::OneLineField(parent) : new QPlainTextEdit(parent);
  // Tab and Shift+Tab move on to the next field, as in a line edit.
  field->setTabChangesFocus(true);
  growWithText(field, minLines, maxLines);
  return field;
}

void growWithText(QPlainTextEdit* field, int minLines, int maxLines) {
  const int line = field->fontMetrics().lineSpacing();
  field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  const int frame = 2 * field->frameWidth() + 2 * static_cast<int>(field->document()->documentMargin()) + 4;
  const auto fit = [field, line, frame, minLines, maxLines] {
    const int lines = std::clamp(static_cast<int>(field->document()->size().height()), minLines, maxLines);
    field->setFixedHeight(lines * line + frame);
  };
  QObject::connect(field->document(), &QTextDocument::contentsChanged, field, fit);
  field->setFixedHeight(minLines * line + frame);
}

SheetButtons sheetButtons(QDialog* sheet, const QString& cancelTitle, const char* cancelName,
                          const QString& commitTitle, const char* commitName) {
  auto* cancel = new QPushButton(cancelTitle, sheet);
  cancel->setObjectName(QString::fromLatin1(cancelName));
  cancel->setAutoDefault(false);
  auto* commit = new QPushButton(commitTitle, sheet);
  commit->setObjectName(QString::fromLatin1(commitName));
  commit->setDefault(true);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(cancel);
  row->addWidget(commit);
  QObject::connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
  return {row, cancel, commit};
}

void ClickableLabel::mouseReleaseEvent(QMouseEvent* event) {
  PlainLabel::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT clicked();
}

SessionSettingsSheet::SessionSettingsSheet(AppModel& model, std::optional<DiscoverySession> session, QWidget* parent)
    : QDialog(parent), form_(std::make_unique<discovery_pane::SessionSettingsForm>(model, std::move(session))) {
  setObjectName(QStringLiteral("sessionSettingsSheet"));
  setWindowModality(Qt::WindowModal);
  setFixedWidth(texts::sheetWidth);
  setWindowTitle(qstr(form_->header()));

  auto* group = new QGroupBox(qstr(form_->header()), this);
  group->setObjectName(QStringLiteral("sessionSettingsSection"));
  auto* fields = new QFormLayout(group);
  fields->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

  name_ = new QLineEdit(group);
  name_->setObjectName(QStringLiteral("sessionName"));
  name_->setPlaceholderText(qstr(texts::sessionNamePlaceholder));
  name_->setAccessibleName(qstr(texts::sessionNameLabel));
  name_->setText(qstr(form_->name));
  fields->addRow(qstr(texts::sessionNameLabel), name_);

  if (form_->creating()) {
    picker_ = new QComboBox(group);
    picker_->setObjectName(QStringLiteral("devicePicker"));
    picker_->setAccessibleName(qstr(texts::deviceLabel));
    auto* items = new QStandardItemModel(picker_);
    const auto entries = discovery_pane::devicePickerEntries(model.devices(), BuiltInProfiles::all());
    int chosen = 0;
    for (const auto& entry : entries) {
      auto* item = new QStandardItem(qstr(entry.title));
      if (!entry.target) {
        // A group header: shown, never chosen.
        item->setFlags(Qt::NoItemFlags);
        QFont bold = item->font();
        bold.setBold(true);
        item->setFont(bold);
      } else if (*entry.target == form_->target()) {
        chosen = items->rowCount();
      }
      items->appendRow(item);
    }
    picker_->setModel(items);
    picker_->setCurrentIndex(chosen);
    fields->addRow(qstr(texts::deviceLabel), picker_);
    auto* caption = new PlainLabel(qstr(texts::deviceCaption), group);
    caption->setObjectName(QStringLiteral("deviceCaption"));
    caption->setWordWrap(true);
    caption->setFont(ui::font(TextStyle::caption));
    setTextColour(caption, Colour::secondaryLabel);
    fields->addRow(QString(), caption);
    connect(picker_, &QComboBox::currentIndexChanged, this, [this, entries](int index) {
      if (index < 0 || static_cast<std::size_t>(index) >= entries.size()) return;
      const auto& entry = entries[static_cast<std::size_t>(index)];
      if (!entry.target) return;
      form_->setTarget(*entry.target);
      biometric_->setChecked(form_->biometric);
    });
  }

  purpose_ = growingField(1, 3, group);
  purpose_->setObjectName(QStringLiteral("sessionPurpose"));
  purpose_->setPlaceholderText(qstr(texts::purposePlaceholder));
  purpose_->setAccessibleName(qstr(texts::purposeLabel));
  purpose_->setPlainText(qstr(form_->purpose));
  fields->addRow(qstr(texts::purposeLabel), purpose_);

  notes_ = growingField(2, 5, group);
  notes_->setObjectName(QStringLiteral("sessionNotes"));
  notes_->setAccessibleName(qstr(texts::notesLabel));
  notes_->setPlainText(qstr(form_->notes));
  fields->addRow(qstr(texts::notesLabel), notes_);

  // The toggle's long text wraps in a label of its own; clicking the label
  // toggles it, as clicking a check box's text does.
  biometric_ = new QCheckBox(group);
  biometric_->setObjectName(QStringLiteral("biometricToggle"));
  biometric_->setAccessibleName(qstr(texts::biometricToggle));
  biometric_->setChecked(form_->biometric);
  auto* biometricText = new ClickableLabel(qstr(texts::biometricToggle), group);
  biometricText->setObjectName(QStringLiteral("biometricToggleText"));
  biometricText->setWordWrap(true);
  biometricText->setBuddy(biometric_);
  connect(biometricText, &ClickableLabel::clicked, biometric_, &QCheckBox::toggle);
  auto* biometricRow = new QHBoxLayout;
  biometricRow->setSpacing(4);
  biometricRow->addWidget(biometric_, 0, Qt::AlignTop);
  biometricRow->addWidget(biometricText, 1);
  fields->addRow(QString(), biometricRow);

  const SheetButtons buttons = sheetButtons(this, qstr(texts::cancelTitle), "cancelSessionSettings",
                                            qstr(form_->commitTitle()), "commitSessionSettings");
  commit_ = buttons.commit;

  auto* column = new QVBoxLayout(this);
  column->addWidget(group);
  column->addStretch(1);
  column->addLayout(buttons.row);

  connect(name_, &QLineEdit::textChanged, this, [this](const QString& text) {
    form_->name = text.toStdString();
    refreshCommit();
  });
  connect(purpose_, &QPlainTextEdit::textChanged, this, [this] { form_->purpose = purpose_->toPlainText().toStdString(); });
  connect(notes_, &QPlainTextEdit::textChanged, this, [this] { form_->notes = notes_->toPlainText().toStdString(); });
  connect(biometric_, &QCheckBox::toggled, this, [this](bool on) { form_->biometric = on; });
  connect(commit_, &QPushButton::clicked, this, [this] { commit(); });
  refreshCommit();
}

SessionSettingsSheet::~SessionSettingsSheet() = default;

void SessionSettingsSheet::refreshCommit() { commit_->setEnabled(form_->canCommit()); }

void SessionSettingsSheet::commit() {
  if (!form_->canCommit()) return;
  form_->commit();
  accept();
}

}  // namespace pollwick::ui
