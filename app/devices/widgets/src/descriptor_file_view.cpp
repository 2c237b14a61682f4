#include "pollwick/ui_devices/descriptor_file_view.hpp"

#include <memory>
#include <unordered_map>

#include <fmt/format.h>

#include <QAbstractItemModel>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTreeView>
#include <QVBoxLayout>

#include "pollwick/app_devices/descriptor_file.hpp"
#include "pollwick/app_devices/descriptor_workspace.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_kit/hex_view.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"

namespace pollwick::ui {

namespace descriptor_file_view {

// The descriptors of one analysis as an outline, made lazily: only the rows
// shown are ever asked for, so a report descriptor of thousands of items
// opens at once.
class DescriptorOutlineModel final : public QAbstractItemModel {
 public:
  DescriptorOutlineModel(const DescriptorBlob& blob, QObject* parent)
      : QAbstractItemModel(parent), analysis_(cache_.analysis(blob, std::nullopt)) {
    for (const ParsedDescriptor& d : analysis_.descriptors) index(nullptr, d, &d - analysis_.descriptors.data());
  }
  const DescriptorAnalysis& analysis() const { return analysis_; }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override {
    const auto& list = childrenOf(parent);
    if (row < 0 || row >= static_cast<int>(list.size()) || column < 0 || column >= 4) return {};
    return createIndex(row, column, const_cast<ParsedDescriptor*>(&list[static_cast<std::size_t>(row)]));
  }
  QModelIndex parent(const QModelIndex& child) const override {
    if (!child.isValid()) return {};
    const auto found = parents_.find(static_cast<const ParsedDescriptor*>(child.internalPointer()));
    if (found == parents_.end() || !found->second.first) return {};
    const ParsedDescriptor* up = found->second.first;
    return createIndex(static_cast<int>(parents_.at(up).second), 0, const_cast<ParsedDescriptor*>(up));
  }
  int rowCount(const QModelIndex& parent = {}) const override {
    if (parent.isValid() && parent.column() != 0) return 0;
    return static_cast<int>(childrenOf(parent).size());
  }
  int columnCount(const QModelIndex& = {}) const override { return 4; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const auto* d = static_cast<const ParsedDescriptor*>(index.internalPointer());
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
      switch (index.column()) {
        case 0: return qstr(d->name.view());
        case 1: return qstr(d->summary.view());
        case 2: return qstr(fmt::format("0x{:04X}", d->offset));
        case 3: return QString::number(d->length);
      }
    }
    if (role == Qt::ToolTipRole && index.column() <= 1) {
      return plainToolTipText(data(index, Qt::DisplayRole).toString());
    }
    if (role == Qt::FontRole && index.column() >= 2) return monospacedFont(TextStyle::body);
    if (role == Qt::ForegroundRole && !d->issues.empty() && index.column() == 0) return colour(Colour::orange);
    return {};
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    static const char* const titles[] = {"Descriptor", "Summary", "Offset", "Length"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= 4) return {};
    return QString::fromLatin1(titles[section]);
  }

 private:
  const std::vector<ParsedDescriptor>& childrenOf(const QModelIndex& parent) const {
    if (!parent.isValid()) return analysis_.descriptors;
    return static_cast<const ParsedDescriptor*>(parent.internalPointer())->children;
  }
  // Records each descriptor's parent and row, the whole tree once.
  void index(const ParsedDescriptor* up, const ParsedDescriptor& d, std::ptrdiff_t row) {
    parents_[&d] = {up, static_cast<std::size_t>(row)};
    for (std::size_t i = 0; i < d.children.size(); ++i) index(&d, d.children[i], static_cast<std::ptrdiff_t>(i));
  }

  DescriptorDecodeCache cache_;
  const DescriptorAnalysis& analysis_;  // the cache's
  std::unordered_map<const ParsedDescriptor*, std::pair<const ParsedDescriptor*, std::size_t>> parents_;
};

void setSecondary(QWidget* widget, Colour role = Colour::secondaryLabel) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour(role, palette));
  widget->setPalette(palette);
}

}  // namespace descriptor_file_view

using namespace descriptor_file_view;

QWidget* makeDescriptorBytesView(AppModel&, const DescriptorBlob& blob, QWidget* parent) {
  auto* splitter = new QSplitter(Qt::Horizontal, parent);
  splitter->setObjectName(QStringLiteral("descriptorBytesView"));
  splitter->setChildrenCollapsible(false);
  auto* outline = new QTreeView(splitter);
  outline->setObjectName(QStringLiteral("descriptorOutline"));
  outline->setAccessibleName(QStringLiteral("Descriptors"));
  auto* rows = new DescriptorOutlineModel(blob, outline);
  outline->setModel(rows);
  outline->setUniformRowHeights(true);
  outline->setAlternatingRowColors(true);
  outline->header()->setAccessibleName(QStringLiteral("Columns"));
  outline->header()->resizeSection(0, 190);
  outline->header()->resizeSection(1, 150);
  outline->header()->resizeSection(2, 64);
  outline->header()->resizeSection(3, 50);
  outline->setMinimumWidth(470);
  outline->expandToDepth(0);
  auto* right = new QWidget(splitter);
  auto* column = new QVBoxLayout(right);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* summary = new PlainLabel(qstr(descriptor_workspace_texts::byteSummary(blob.bytes)), right);
  summary->setObjectName(QStringLiteral("descriptorByteSummary"));
  summary->setFont(ui::font(TextStyle::caption));
  summary->setContentsMargins(8, 6, 8, 0);
  setSecondary(summary);
  const auto issues = rows->analysis().allIssues();
  auto* issueText = new PlainLabel(right);
  issueText->setObjectName(QStringLiteral("descriptorIssues"));
  issueText->setWordWrap(true);
  issueText->setFont(ui::font(TextStyle::caption));
  issueText->setContentsMargins(8, 0, 8, 6);
  if (issues.empty()) {
    issueText->setText(QStringLiteral("No issues."));
    setSecondary(issueText);
  } else {
    issueText->setText(QString::number(issues.size()) + (issues.size() == 1 ? QStringLiteral(" issue: ")
                                                                             : QStringLiteral(" issues; first: ")) +
                       qstr(issues.front().message));
    setSecondary(issueText, Colour::orange);
  }
  auto* hex = new HexView(right);
  hex->setObjectName(QStringLiteral("descriptorHex"));
  hex->setAccessibleName(QStringLiteral("Bytes"));
  hex->setInput(HexView::Input{std::make_shared<const Bytes>(blob.bytes), std::nullopt, std::nullopt, {}, {}});
  column->addWidget(summary);
  column->addWidget(issueText);
  column->addWidget(hex, 1);
  splitter->addWidget(outline);
  splitter->addWidget(right);
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  return splitter;
}

DescriptorFileView::DescriptorFileView(AppModel& model, Dialogs& dialogs, DescriptorWorkspaceFactory factory,
                                       QWidget* parent)
    : QWidget(parent), model_(model), dialogs_(dialogs),
      factory_(factory ? std::move(factory) : DescriptorWorkspaceFactory(&makeDescriptorBytesView)),
      open_(new QPushButton(symbolIcon("doc"), qstr(descriptor_file::openTitle), this)), kind_(new QComboBox(this)),
      note_(new PlainLabel(this)), stack_(new QStackedWidget(this)), empty_(new QWidget(stack_)),
      editor_(new QPlainTextEdit(empty_)), analyze_(new QPushButton(qstr(descriptor_file::analyzeTitle), empty_)),
      error_(new PlainLabel(empty_)), barError_(new PlainLabel(this)), holder_(new QWidget(stack_)) {
  setObjectName(QStringLiteral("descriptorFileView"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(10, 6, 10, 6);
  bar->setSpacing(10);
  open_->setObjectName(QStringLiteral("openDescriptorFile"));
  kind_->setObjectName(QStringLiteral("interpretAs"));
  kind_->setAccessibleName(qstr(descriptor_file::interpretTitle));
  kind_->setToolTip(qstr(descriptor_file::interpretTitle));
  kind_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  for (DescriptorBufferKind k : allDescriptorBufferKinds()) kind_->addItem(qstr(title(k)), static_cast<int>(k));
  note_->setObjectName(QStringLiteral("descriptorFileNote"));
  note_->setFont(ui::font(TextStyle::caption));
  setSecondary(note_);
  for (QWidget* w : {static_cast<QWidget*>(open_), static_cast<QWidget*>(kind_)}) w->setFont(ui::font(TextStyle::small));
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
  layout->addLayout(bar);
  layout->addWidget(horizontalDivider(this));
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
  dialogs_.chooseOpen(this, QStringLiteral("All Files (*)"), [self](std::optional<std::filesystem::path> path) {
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
  if (workspace_) {
    delete workspace_;
    workspace_ = nullptr;
  }
  if (!stored) {
    stack_->setCurrentWidget(empty_);
    return;
  }
  workspace_ = factory_(model_, descriptor_file::shownBlob(*stored, kind()), holder_);
  workspace_->setObjectName(workspace_->objectName().isEmpty() ? QStringLiteral("descriptorWorkspace")
                                                               : workspace_->objectName());
  holder_->layout()->addWidget(workspace_);
  stack_->setCurrentWidget(holder_);
}

}  // namespace pollwick::ui
