#include "pollwick/ui_monitor/marker_editor.hpp"

#include <utility>

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "pollwick/app_monitor/monitor_exports.hpp"
#include "pollwick/app_monitor/monitor_texts.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"

namespace pollwick::ui {

MarkerEditor::MarkerEditor(Lab& lab, CaptureMarker marker, QWidget* parent)
    : QDialog(parent), lab_(lab), marker_(std::move(marker)) {
  namespace texts = pollwick::monitor;
  setObjectName(QStringLiteral("markerEditor"));
  setWindowTitle(tr(texts::markerEditorTitle.data()));
  setWindowModality(Qt::WindowModal);
  setFixedWidth(static_cast<int>(texts::markerEditorWidth));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 16);
  column->setSpacing(12);
  auto* form = new QFormLayout;
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  label_ = new QLineEdit(qstr(marker_.label), this);
  label_->setObjectName(QStringLiteral("markerLabel"));
  label_->setAccessibleName(tr(texts::markerLabelField.data()));
  note_ = new QLineEdit(qstr(marker_.note), this);
  note_->setObjectName(QStringLiteral("markerNote"));
  note_->setAccessibleName(tr(texts::markerNoteField.data()));
  time_ = new PlainLabel(qstr(texts::markerTimeText(marker_.timestamp)), this);
  time_->setObjectName(QStringLiteral("markerTime"));
  time_->setFont(monospacedFont(TextStyle::body));
  time_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  form->addRow(tr(texts::markerLabelField.data()), label_);
  form->addRow(tr(texts::markerNoteField.data()), note_);
  form->addRow(tr(texts::markerTimeField.data()), time_);
  column->addLayout(form);

  auto* row = new QHBoxLayout;
  delete_ = new QPushButton(tr(texts::deleteButton.data()), this);
  delete_->setObjectName(QStringLiteral("deleteButton"));
  delete_->setAutoDefault(false);
  setTextColour(delete_, Colour::red);
  cancel_ = new QPushButton(tr(texts::cancelButton.data()), this);
  cancel_->setObjectName(QStringLiteral("cancelButton"));
  cancel_->setAutoDefault(false);
  save_ = new QPushButton(tr(texts::saveButton.data()), this);
  save_->setObjectName(QStringLiteral("saveButton"));
  save_->setDefault(true);
  row->addWidget(delete_);
  row->addStretch(1);
  row->addWidget(cancel_);
  row->addWidget(save_);
  column->addLayout(row);

  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(save_, &QPushButton::clicked, this, [this] {
    // A field left as it was keeps the label as stored (a line field would
    // lose its line breaks).
    CaptureMarker edited = marker_;
    if (label_->isModified()) edited.label = label_->text().toStdString();
    if (note_->isModified()) edited.note = note_->text().toStdString();
    texts::saveMarker(lab_, edited);
    accept();
  });
  connect(delete_, &QPushButton::clicked, this, [this] {
    texts::deleteMarker(lab_, marker_.id);
    accept();
  });
}

}  // namespace pollwick::ui
