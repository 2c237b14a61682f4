#include <cmath>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "pollwick/app_lab/lab.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/ui_kit/markdown_preview.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"
#include "pollwick/ui_projects/annotation_views.hpp"

namespace pollwick::ui {

namespace annotation_editor_sheet {

// Seconds in the user's locale with 0 to 6 fraction digits.
QString secondsText(double value) {
  const QLocale locale;
  QString text = locale.toString(value, 'f', 6);
  const QString point = locale.decimalPoint();
  if (text.contains(point)) {
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(point)) text.chop(point.size());
  }
  return text;
}

QLineEdit* secondsField(const QString& title, double value, QWidget* parent) {
  auto* field = new QLineEdit(secondsText(value), parent);
  field->setAccessibleName(title);
  field->setPlaceholderText(title);
  field->setFixedWidth(120);
  field->setFont(monospacedFont(TextStyle::body));
  return field;
}

// A box on the control background with rounded corners.
QWidget* roundedBox(QWidget* content, const char* name, QWidget* parent) {
  auto* box = new QFrame(parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setStyleSheet(QStringLiteral("QFrame#%1 { background: palette(base); border-radius: 6px; }")
                         .arg(QString::fromLatin1(name)));
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->addWidget(content);
  return box;
}

// A checkbox's label that wraps within the sheet; a click on it toggles
// the box.
class CheckBoxLabel final : public PlainLabel {
 public:
  CheckBoxLabel(const QString& text, QCheckBox* box, QWidget* parent) : PlainLabel(text, parent), box_(box) {
    setWordWrap(true);
    setBuddy(box);
  }

 protected:
  void mousePressEvent(QMouseEvent*) override { box_->toggle(); }

 private:
  QCheckBox* box_;
};

}  // namespace annotation_editor_sheet

using namespace annotation_editor_sheet;

AnnotationEditorSheet::AnnotationEditorSheet(AppModel& model, AnnotationRequest request, QWidget* parent)
    : QDialog(parent),
      model_(model),
      state_(std::make_shared<projects_view::AnnotationEditorState>(std::move(request))) {
  setObjectName(QStringLiteral("annotationEditorSheet"));
  setWindowTitle(tr("Annotate"));
  setWindowModality(Qt::WindowModal);
  setFixedWidth(520);
  const ResearchProjects& research = model_.research();
  captureToAdd_ = projects_view::captureToAdd(state_->request, research.captureItems(), model_.lab().sessions());

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(12);
  auto* heading = new PlainLabel(tr("Annotate"), this);
  heading->setFont(ui::font(TextStyle::headline));
  column->addWidget(heading);
  auto* subject = new PlainLabel(qstr(state_->request.subject), this);
  subject->setObjectName(QStringLiteral("annotationSubject"));
  subject->setFont(monospacedFont(TextStyle::callout));
  subject->setWordWrap(true);
  subject->setMaximumHeight(subject->fontMetrics().lineSpacing() * 2 + 2);
  setTextColour(subject, Colour::secondaryLabel);
  column->addWidget(subject);
  preview_ = makePreview();
  if (preview_) column->addWidget(preview_);

  if (std::holds_alternative<AnnotationTarget::TimeRange>(state_->request.target.value)) {
    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    start_ = secondsField(tr("Start"), state_->start, this);
    start_->setObjectName(QStringLiteral("startField"));
    end_ = secondsField(tr("End"), state_->end, this);
    end_->setObjectName(QStringLiteral("endField"));
    row->addWidget(new PlainLabel(tr("From"), this));
    row->addWidget(start_);
    row->addWidget(new PlainLabel(tr("to"), this));
    row->addWidget(end_);
    row->addWidget(new PlainLabel(tr("s"), this));
    row->addStretch(1);
    column->addLayout(row);
    // A number that reads replaces the bound; one that doesn't leaves it,
    // and the field shows the bound again when editing ends.
    auto bind = [this](QLineEdit* field, double projects_view::AnnotationEditorState::*bound) {
      connect(field, &QLineEdit::textEdited, this, [this, bound](const QString& text) {
        bool ok = false;
        const double value = QLocale().toDouble(text.trimmed(), &ok);
        if (ok) {
          (*state_).*bound = value;
          refresh();
        }
      });
      connect(field, &QLineEdit::editingFinished, this,
              [this, field, bound] { field->setText(secondsText((*state_).*bound)); });
    };
    bind(start_, &projects_view::AnnotationEditorState::start);
    bind(end_, &projects_view::AnnotationEditorState::end);
  }

  text_ = new QPlainTextEdit(this);
  text_->setObjectName(QStringLiteral("annotationTextEditor"));
  text_->setAccessibleName(tr("Annotation text"));
  text_->setMinimumHeight(110);
  text_->setTabChangesFocus(true);
  text_->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid palette(mid); border-radius: 6px; "
                                      "padding: 4px; }"));
  column->addWidget(text_, 1);
  tags_ = new QLineEdit(this);
  tags_->setObjectName(QStringLiteral("tagsField"));
  tags_->setPlaceholderText(tr("Tags (comma-separated)"));
  tags_->setAccessibleName(tr("Tags (comma-separated)"));
  column->addWidget(tags_);
  if (captureToAdd_) {
    // The capture's name can be long: the label wraps beside the box.
    const QString label = qstr(projects_view::addCaptureLabel(captureToAdd_->name));
    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    addCapture_ = new QCheckBox(this);
    addCapture_->setObjectName(QStringLiteral("addCaptureBox"));
    addCapture_->setAccessibleName(label);
    addCapture_->setChecked(state_->addCapture);
    auto* text = new CheckBoxLabel(label, addCapture_, this);
    text->setObjectName(QStringLiteral("addCaptureLabel"));
    row->addWidget(addCapture_, 0, Qt::AlignTop);
    row->addWidget(text, 1);
    column->addLayout(row);
    connect(addCapture_, &QCheckBox::toggled, this, [this](bool on) { state_->addCapture = on; });
  }

  auto* note = new QWidget(this);
  auto* noteRow = new QHBoxLayout(note);
  noteRow->setContentsMargins(0, 0, 0, 0);
  noteRow->setSpacing(4);
  auto* pencil = new QLabel(note);
  pencil->setPixmap(symbolPixmap("scribble.variable", 12, colour(Colour::secondaryLabel), devicePixelRatioF()));
  auto* noteText = new PlainLabel(qstr(projects_view::drawingsUnavailableNote()), note);
  noteText->setObjectName(QStringLiteral("drawingsNote"));
  noteText->setFont(ui::font(TextStyle::caption));
  noteText->setWordWrap(true);
  setTextColour(noteText, Colour::secondaryLabel);
  noteRow->addWidget(pencil, 0, Qt::AlignTop);
  noteRow->addWidget(noteText, 1);
  column->addWidget(note);

  statusRow_ = new QWidget(this);
  auto* statusLayout = new QHBoxLayout(statusRow_);
  statusLayout->setContentsMargins(0, 0, 0, 0);
  statusLayout->setSpacing(4);
  statusIcon_ = new QLabel(statusRow_);
  status_ = new PlainLabel(statusRow_);
  status_->setObjectName(QStringLiteral("statusLine"));
  status_->setFont(ui::font(TextStyle::caption));
  status_->setWordWrap(true);
  statusLayout->addWidget(statusIcon_, 0, Qt::AlignTop);
  statusLayout->addWidget(status_, 1);
  column->addWidget(statusRow_);

  auto* footnote = new PlainLabel(tr(projects_view::savedAsFileNote.data()), this);
  footnote->setFont(ui::font(TextStyle::caption));
  footnote->setWordWrap(true);
  setTextColour(footnote, Colour::tertiaryLabel);
  column->addWidget(footnote);

  auto* buttons = new QHBoxLayout();
  goToProjects_ = new QPushButton(tr("Go to Projects"), this);
  goToProjects_->setObjectName(QStringLiteral("goToProjectsButton"));
  goToProjects_->setAutoDefault(false);
  cancel_ = new QPushButton(tr("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("cancelButton"));
  cancel_->setAutoDefault(false);
  save_ = new QPushButton(tr("Save"), this);
  save_->setObjectName(QStringLiteral("saveButton"));
  save_->setDefault(true);
  buttons->addWidget(goToProjects_);
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addWidget(save_);
  column->addLayout(buttons);

  connect(text_, &QPlainTextEdit::textChanged, this, [this] {
    state_->text = text_->toPlainText().toStdString();
    refresh();
  });
  connect(tags_, &QLineEdit::textChanged, this, [this](const QString& text) { state_->tags = text.toStdString(); });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(save_, &QPushButton::clicked, this, [this] { save(); });
  connect(goToProjects_, &QPushButton::clicked, this, [this] {
    model_.selection.set(WorkspaceSelection::of(WorkspaceSelection::Kind::projects));
    reject();
  });
  ResearchProjects& controller = model_.research();
  watch(this, {&controller.current, &controller.isReadOnly}, [this] { refresh(); });
  refresh();
  text_->setFocus();
}

QWidget* AnnotationEditorSheet::makePreview() {
  const AnnotationRequest::Preview& preview = state_->request.preview;
  QString text;
  if (const auto* transfer = std::get_if<AnnotationRequest::TransferPreview>(&preview)) {
    text = qstr(projects_view::transferPreviewText(transfer->event));
  } else if (const auto* bytes = std::get_if<AnnotationRequest::BytesPreview>(&preview)) {
    text = qstr(projects_view::bytesPreviewText(bytes->bytes, bytes->offset));
  } else if (const auto* markdown = std::get_if<AnnotationRequest::TextPreview>(&preview)) {
    // The note rendered as the research notes show it, in a box at most
    // 140 high (the preview scrolls itself), inset by 8.
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("annotationPreview"));
    box->setMaximumHeight(140);
    auto* inset = new QVBoxLayout(box);
    inset->setContentsMargins(8, 8, 8, 8);
    auto* rendered = new MarkdownPreview(box);
    rendered->setObjectName(QStringLiteral("textPreview"));
    rendered->setText(markdown->text);
    inset->addWidget(rendered);
    return box;
  } else {
    return nullptr;
  }
  auto* label = new PlainLabel(text);
  label->setObjectName(QStringLiteral("previewText"));
  label->setFont(monospacedFont(11));
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  if (std::holds_alternative<AnnotationRequest::BytesPreview>(preview)) {
    label->setMaximumHeight(label->fontMetrics().lineSpacing() * 6 + 2);
  }
  return roundedBox(label, "annotationPreview", this);
}

void AnnotationEditorSheet::refresh() {
  const std::optional<std::string> blocked = model_.research().editBlockedReason();
  const projects_view::EditorStatus status = projects_view::editorStatus(*state_, blocked);
  using Kind = projects_view::EditorStatus::Kind;
  statusRow_->setVisible(status.kind != Kind::none);
  // The reason of another component is passed on as it is.
  status_->setText(qstr(status.text));
  setTextColour(status_, status.kind == Kind::blocked ? Colour::orange : Colour::red);
  statusIcon_->setVisible(status.kind == Kind::blocked);
  if (status.kind == Kind::blocked) {
    statusIcon_->setPixmap(symbolPixmap("lock", 12, colour(Colour::orange), devicePixelRatioF()));
  }
  goToProjects_->setVisible(blocked.has_value());
  save_->setEnabled(projects_view::canSave(*state_, blocked));
}

void AnnotationEditorSheet::save() {
  if (!projects_view::canSave(*state_, model_.research().editBlockedReason())) return;
  ResearchProjects& research = model_.research();
  std::weak_ptr<ResearchProjects> controller = research.weak_from_this();
  projects_view::AnnotationSaveSteps steps{
      [controller](const CaptureDocument& document, std::function<void(bool)> done) {
        const auto research = controller.lock();
        if (!research) return done(false);
        research->addCapture(document, [done](std::optional<ResearchProjectItem> item) { done(item.has_value()); });
      },
      [controller](const Annotation& annotation, std::function<void(bool)> done) {
        const auto research = controller.lock();
        if (!research) return done(false);
        research->saveAnnotation(annotation, std::move(done));
      },
      {}};
  // The sheet may be gone when the save ends: the state outlives it.
  QPointer<AnnotationEditorSheet> self(this);
  projects_view::startSave(state_, captureToAdd_, steps, [self](bool saved) {
    if (!self) return;
    if (saved) {
      self->accept();
    } else {
      self->refresh();
    }
  });
  refresh();
}

}  // namespace pollwick::ui
