#include "pollwick/ui_devices/descriptor_file_view.hpp"

#include <memory>


#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "pollwick/app_devices/descriptor_file.hpp"
#include "pollwick/app_devices/descriptor_workspace.hpp"
#include "pollwick/ui_devices/descriptor_workspace_view.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_kit/file_folders.hpp"
#include "pollwick/ui_kit/pane_toolbar.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"

namespace pollwick::ui {

namespace descriptor_file_view {

void setSecondary(QWidget* widget, Colour role = Colour::secondaryLabel) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour(role, palette));
  widget->setPalette(palette);
}

}  // namespace descriptor_file_view

using namespace descriptor_file_view;

QWidget* makeDescriptorWorkspace(AppModel& model, const DescriptorBlob& blob, QWidget* parent) {
  // A file says nothing of the speed its device ran at.
  return new DescriptorWorkspace(model, blob, std::nullopt, parent);
}

DescriptorFileView::DescriptorFileView(AppModel& model, Dialogs& dialogs, DescriptorWorkspaceFactory factory,
                                       QWidget* parent)
    : QWidget(parent), model_(model), dialogs_(dialogs),
      factory_(factory ? std::move(factory) : DescriptorWorkspaceFactory(&makeDescriptorWorkspace)),
      open_(new QPushButton(symbolIcon("doc"), qstr(descriptor_file::openTitle), this)), kind_(new QComboBox(this)),
      note_(new PlainLabel(this)), stack_(new QStackedWidget(this)), empty_(new QWidget(stack_)),
      editor_(new QPlainTextEdit(empty_)), analyze_(new QPushButton(qstr(descriptor_file::analyzeTitle), empty_)),
      error_(new PlainLabel(empty_)), barError_(new PlainLabel(this)), holder_(new QWidget(stack_)) {
  setObjectName(QStringLiteral("descriptorFileView"));
  auto* layout = paneWithToolbar(this, [this](QHBoxLayout* bar) {
    open_->setObjectName(QStringLiteral("openDescriptorFile"));
    kind_->setObjectName(QStringLiteral("interpretAs"));
    kind_->setAccessibleName(qstr(descriptor_file::interpretTitle));
    kind_->setToolTip(qstr(descriptor_file::interpretTitle));
    kind_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (DescriptorBufferKind k : allDescriptorBufferKinds()) kind_->addItem(qstr(title(k)), static_cast<int>(k));
    note_->setObjectName(QStringLiteral("descriptorFileNote"));
    note_->setFont(ui::font(TextStyle::caption));
    setSecondary(note_);
    for (QWidget* w : {static_cast<QWidget*>(open_), static_cast<QWidget*>(kind_)}) {
      w->setFont(ui::font(TextStyle::small));
    }
    auto* interpret = new QLabel(qstr(descriptor_file::interpretTitle), this);
    interpret->setFont(ui::font(TextStyle::small));
    bar->addWidget(open_, 0, Qt::AlignVCenter);
    bar->addWidget(interpret, 0, Qt::AlignVCenter);
    bar->addWidget(kind_, 0, Qt::AlignVCenter);
    bar->addStretch(1);
    barError_->setObjectName(QStringLiteral("descriptorFileBarError"));
    barError_->setFont(ui::font(TextStyle::caption));
    barError_->setWordWrap(true);
    setSecondary(barError_, Colour::red);
    barError_->hide();
    bar->addWidget(barError_, 0, Qt::AlignVCenter);
    bar->addWidget(note_, 0, Qt::AlignVCenter);
  });
  layout->addWidget(stack_, 1);

  auto* column = new QVBoxLayout(empty_);
  column->setContentsMargins(14, 14, 14, 14);
  column->setSpacing(8);
  column->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  auto* title = new QLabel(qstr(descriptor_file::emptyTitle), empty_);
  title->setFont(ui::font(TextStyle::callout));
  auto* help = new QLabel(qstr(descriptor_file::emptyHelp), empty_);
  help->setFont(ui::font(TextStyle::caption));
  help->setWordWrap(true);
  setSecondary(help);
  editor_->setObjectName(QStringLiteral("pastedHex"));
  editor_->setAccessibleName(QStringLiteral("Hex"));
  editor_->setFont(monospacedFont(TextStyle::body));
  editor_->setMinimumHeight(120);
  editor_->setTabChangesFocus(true);
  analyze_->setObjectName(QStringLiteral("analyzeHex"));
  error_->setObjectName(QStringLiteral("descriptorFileError"));
  error_->setFont(ui::font(TextStyle::caption));
  setSecondary(error_, Colour::red);
  error_->hide();
  auto* actions = new QHBoxLayout;
  actions->addWidget(analyze_);
  actions->addWidget(error_);
  actions->addStretch(1);
  for (QWidget* w : {static_cast<QWidget*>(title), static_cast<QWidget*>(help), static_cast<QWidget*>(editor_)}) {
    w->setMaximumWidth(720);
    column->addWidget(w);
  }
  column->addLayout(actions);
  column->addStretch(1);
  auto* holderLayout = new QVBoxLayout(holder_);
  holderLayout->setContentsMargins(0, 0, 0, 0);
  stack_->addWidget(empty_);
  stack_->addWidget(holder_);

  connect(open_, &QPushButton::clicked, this, [this] { chooseFile(); });
  connect(analyze_, &QPushButton::clicked, this, [this] { analyzePasted(); });
  connect(editor_, &QPlainTextEdit::textChanged, this,
          [this] { analyze_->setEnabled(!editor_->toPlainText().isEmpty()); });
  connect(kind_, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
  analyze_->setEnabled(false);
  watch(this, {&model_.fileBlob}, [this] { refresh(); });
  refresh();
}

DescriptorBufferKind DescriptorFileView::kind() const {
  return static_cast<DescriptorBufferKind>(kind_->currentData().toInt());
}

QLabel* DescriptorFileView::noteLabel() const { return note_; }
QLabel* DescriptorFileView::errorLabel() const { return error_; }
QLabel* DescriptorFileView::toolbarErrorLabel() const { return barError_; }
bool DescriptorFileView::showsEmptyState() const { return stack_->currentWidget() == empty_; }

void DescriptorFileView::setError(const QString& text) {
  error_->setText(text);
  error_->setVisible(!text.isEmpty());
  // The empty state's label is out of sight while a buffer is shown.
  barError_->setText(text);
  barError_->setVisible(!text.isEmpty() && model_.fileBlob().has_value());
}

void DescriptorFileView::chooseFile() {
  QPointer<DescriptorFileView> self(this);
  dialogs_.chooseOpen(this, FileKind::other, QStringLiteral("All Files (*)"),
                      [self](std::optional<std::filesystem::path> path) {
                        if (self && path) self->openFile(*path);
                      });
}

void DescriptorFileView::openFile(const std::filesystem::path& path) {
  auto outcome = descriptor_file::openFile(path, kind(), Date::now());
  if (auto* failure = std::get_if<std::string>(&outcome)) {
    setError(qstr(*failure));
    return;
  }
  setError({});
  auto& blob = std::get<DescriptorBlob>(outcome);
  const std::string line = descriptor_file::openedLine(blob);
  model_.fileBlob.set(std::move(blob));
  model_.appendConsole(ConsoleEntry::Level::info, line);
}

void DescriptorFileView::analyzePasted() {
  auto blob = descriptor_file::blobOfPastedHex(editor_->toPlainText().toStdString(), kind(), Date::now());
  if (!blob) {
    setError(qstr(descriptor_file::hexFailure));
    return;
  }
  setError({});
  model_.fileBlob.set(std::move(*blob));
}

void DescriptorFileView::refresh() {
  const auto& stored = model_.fileBlob();
  note_->setText(stored ? qstr(stored->note) : QString());
  note_->setVisible(stored.has_value());
  barError_->setVisible(stored.has_value() && !barError_->text().isEmpty());
  if (!stored) {
    delete workspace_;
    workspace_ = nullptr;
    stack_->setCurrentWidget(empty_);
    return;
  }
  const DescriptorBlob shown = descriptor_file::shownBlob(*stored, kind());
  // The descriptor workspace keeps its choice while the same buffer is
  // shown, and clears it for another.
  if (auto* same = dynamic_cast<DescriptorWorkspace*>(workspace_)) {
    if (same->blob() != shown) same->setBlob(shown, std::nullopt);
    stack_->setCurrentWidget(holder_);
    return;
  }
  delete workspace_;
  workspace_ = factory_(model_, shown, holder_);
  workspace_->setObjectName(workspace_->objectName().isEmpty() ? QStringLiteral("descriptorWorkspace")
                                                               : workspace_->objectName());
  holder_->layout()->addWidget(workspace_);
  stack_->setCurrentWidget(holder_);
}

}  // namespace pollwick::ui
