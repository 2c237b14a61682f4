#include "pollwick/ui_profiles/command_tabs.hpp"

#include <set>
#include <string>
#include <utility>

#include <QApplication>
#include <QCheckBox>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QAbstractTableModel>
#include <QTreeView>
#include <QVBoxLayout>

#include "pollwick/app_profiles/profile_texts.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/ui_kit/badge.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/flow_layout.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_kit/file_folders.hpp"
#include "pollwick/ui_kit/plain_cell_delegate.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/save_panel.hpp"
#include "pollwick/ui_kit/status_tag.hpp"
#include "pollwick/ui_kit/stepper.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_profiles/profile_editor.hpp"

namespace pollwick::ui {

namespace command_tabs {

namespace cl = command_library;

PlainLabel* caption(const QString& text, Colour tint, QWidget* parent) {
  auto* label = new PlainLabel(text, parent);
  label->setFont(ui::font(TextStyle::caption));
  label->setWordWrap(true);
  setTextColour(label, tint);
  return label;
}

template <class Enum>
QComboBox* picker(const QString& name, std::span<const Enum> cases, Enum value, QWidget* parent,
                  std::string_view (*titleOf)(Enum)) {
  auto* box = new QComboBox(parent);
  box->setAccessibleName(name);
  int current = -1;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    box->addItem(qstr(titleOf(cases[i])));
    if (cases[i] == value) current = static_cast<int>(i);
  }
  box->setCurrentIndex(current);
  return box;
}

constexpr CommandCategory categories[] = {
    CommandCategory::led,    CommandCategory::indicator, CommandCategory::buzzer,     CommandCategory::sensor,
    CommandCategory::button, CommandCategory::display,   CommandCategory::gpio,       CommandCategory::status,
    CommandCategory::diagnostic, CommandCategory::other, CommandCategory::illumination};
constexpr SafetyClass safetyClasses[] = {SafetyClass::readOnly,       SafetyClass::indicator,
                                         SafetyClass::stateChanging,  SafetyClass::persistentWrite,
                                         SafetyClass::firmware,       SafetyClass::authentication,
                                         SafetyClass::power};
constexpr VerificationStatus statuses[] = {VerificationStatus::observed, VerificationStatus::candidate,
                                           VerificationStatus::documented, VerificationStatus::verified,
                                           VerificationStatus::rejected};

std::string_view statusTitle(VerificationStatus s) { return title(s); }
std::string_view safetyTitle(SafetyClass s) { return title(s); }

// The command table's rows: the draft's commands in row order, each read
// from the draft when drawn. Reset after every change of the draft.
class CommandTableModel final : public QAbstractTableModel {
 public:
  explicit CommandTableModel(const ProfileEditor& editor, QObject* parent)
      : QAbstractTableModel(parent), editor_(editor) {}

  void reset() {
    beginResetModel();
    // Looked up once per reset, not once per cell drawn.
    mono_ = monospacedFont(TextStyle::small);
    secondary_ = colour(Colour::secondaryLabel);
    red_ = colour(Colour::red);
    label_ = colour(Colour::label);
    locale_ = QLocale();
    const std::vector<CommandDefinition>& commands = editor_.draft().commands;
    rows_.clear();
    rows_.reserve(commands.size());
    for (const CommandDefinition* c : cl::commandRowOrder(commands)) {
      rows_.push_back(static_cast<std::size_t>(c - commands.data()));
    }
    endResetModel();
  }
  const CommandDefinition* command(int row) const {
    const std::vector<CommandDefinition>& commands = editor_.draft().commands;
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size() || rows_[row] >= commands.size()) return nullptr;
    return &commands[rows_[row]];
  }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 8; }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    static const char* const titles[] = {"Category", "Name",   "Transport",     "Payload",
                                         "Safety",   "Status", "Last Verified", "Checks"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 7) return {};
    return QString::fromLatin1(titles[section]);
  }
  QVariant data(const QModelIndex& index, int role) const override {
    const CommandDefinition* c = command(index.row());
    if (!c) return {};
    const int column = index.column();
    switch (role) {
      case Qt::DisplayRole:
      case Qt::AccessibleTextRole:
        switch (column) {
          case 0: return qstr(sectionTitle(c->category));
          case 1: return qstr(c->name);
          case 2: return qstr(c->transport.summary());
          case 3: return qstr(c->payloadHex());
          case 4: return qstr(title(c->safety));
          case 5: return qstr(title(c->verification));
          case 6: return c->lastVerified ? abbreviatedDateText(*c->lastVerified, locale_) : QStringLiteral("\u2014");
          default: return qstr(cl::checksText(*c));
        }
      case Qt::ForegroundRole:
        if (column == 0) return secondary_;
        if (column == 4) return cl::safetyIsDangerous(c->safety) ? red_ : label_;
        return {};
      case Qt::FontRole:
        if (column == 3 || column == 7) return mono_;
        return {};
      case Qt::UserRole: return static_cast<int>(c->verification);
      default: return {};
    }
  }

 private:
  const ProfileEditor& editor_;
  std::vector<std::size_t> rows_;  // places in the draft's commands
  QFont mono_;
  QColor secondary_;
  QColor red_;
  QColor label_;
  QLocale locale_;
};

}  // namespace command_tabs

using namespace command_tabs;
namespace cl = command_library;

// ---- The command editor ----

CommandEditorSheet::CommandEditorSheet(CommandDefinition command, std::function<void(const CommandDefinition&)> onSave,
                                       QWidget* parent)
    : QDialog(parent), command_(std::move(command)), opened_(command_), onSave_(std::move(onSave)) {
  setObjectName(QStringLiteral("commandEditor"));
  setWindowTitle(qstr(command_.name));
  setModal(true);
  resize(560, 680);
  cl::loadTextFields(command_, fields_);

  auto* outer = new QVBoxLayout(this);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);

  const auto section = [&](const QString& title) {
    auto* box = new QGroupBox(title, content);
    auto* form = new QFormLayout(box);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    column->addWidget(box);
    return std::pair{box, form};
  };
  const auto lineField = [](const QString& name, const QString& text, QWidget* parent) {
    auto* field = new QLineEdit(text, parent);
    field->setAccessibleName(name);
    return field;
  };

  // Command
  auto [commandBox, commandForm] = section(QStringLiteral("Command"));
  auto* name = lineField(QStringLiteral("Command Name"), qstr(command_.name), commandBox);
  name->setObjectName(QStringLiteral("commandName"));
  connect(name, &QLineEdit::textEdited, this, [this](const QString& t) { command_.name = t.toStdString(); });
  commandForm->addRow(QStringLiteral("Command Name"), name);
  auto* description = new QPlainTextEdit(qstr(command_.description), commandBox);
  description->setAccessibleName(QStringLiteral("Description"));
  description->setTabChangesFocus(true);
  description->setMaximumHeight(70);
  connect(description, &QPlainTextEdit::textChanged, this,
          [this, description] { command_.description = description->toPlainText().toStdString(); });
  commandForm->addRow(QStringLiteral("Description"), description);
  auto* category = picker<CommandCategory>(QStringLiteral("Category"), categories, command_.category, commandBox,
                                           &pollwick::sectionTitle);
  category->setObjectName(QStringLiteral("categoryPicker"));
  connect(category, &QComboBox::activated, this, [this](int i) { command_.category = categories[i]; });
  commandForm->addRow(QStringLiteral("Category"), category);
  auto* ids = new PlainLabel(QString::asprintf("%04X:%04X", command_.vendorID, command_.productID), commandBox);
  ids->setFont(monospacedFont(TextStyle::body));
  commandForm->addRow(QStringLiteral("VID:PID"), ids);
  const QString revisionsTitle = QStringLiteral("Device Revisions (bcdDevice, comma separated)");
  auto* revisions = lineField(revisionsTitle, qstr(profile_texts::revisionsText(command_.deviceRevisions)), commandBox);
  connect(revisions, &QLineEdit::textEdited, this,
          [this](const QString& t) { command_.deviceRevisions = profile_texts::parseRevisions(t.toStdString()); });
  auto* revisionsLabel = new PlainLabel(revisionsTitle, commandBox);
  revisionsLabel->setWordWrap(true);
  commandForm->addRow(revisionsLabel, revisions);

  // Transfer
  auto [transferBox, transferForm] = section(QStringLiteral("Transfer"));
  auto* kind = new QComboBox(transferBox);
  kind->setObjectName(QStringLiteral("transferType"));
  kind->setAccessibleName(QStringLiteral("Transfer Type"));
  for (const std::string_view t : cl::transportKindTitles()) kind->addItem(qstr(t));
  kind->setCurrentIndex(fields_.transportKind);
  connect(kind, &QComboBox::activated, this, [this](int i) {
    fields_.transportKind = i;
    refreshTransport();
  });
  transferForm->addRow(QStringLiteral("Transfer Type"), kind);
  auto* interface = lineField(QStringLiteral("Interface"), qstr(cl::interfaceText(command_.interfaceNumber)), transferBox);
  connect(interface, &QLineEdit::textEdited, this,
          [this](const QString& t) { command_.interfaceNumber = cl::parseInterface(t.toStdString()); });
  transferForm->addRow(QStringLiteral("Interface"), interface);
  auto* reportID = new Stepper(QStringLiteral("Report ID"), 0, 255, 1, transferBox);
  reportID->setValue(fields_.reportID);
  connect(reportID, &Stepper::valueChanged, this, [this](qint64 v) { fields_.reportID = static_cast<int>(v); });
  auto* reportLabel = new PlainLabel(QStringLiteral("Report ID"), transferBox);
  transferForm->addRow(reportLabel, reportID);
  kindRows_[0] = {reportLabel, reportID};
  auto* length = new Stepper(QStringLiteral("Length"), 1, 4096, 1, transferBox);
  length->setValue(fields_.featureLength);
  length->setSuffix(QStringLiteral(" bytes"));
  connect(length, &Stepper::valueChanged, this, [this](qint64 v) { fields_.featureLength = v; });
  auto* lengthLabel = new PlainLabel(QStringLiteral("Length"), transferBox);
  transferForm->addRow(lengthLabel, length);
  kindRows_[1] = {lengthLabel, length};
  const QString setupTitle = QStringLiteral("SETUP (bmRequestType bRequest wValue wIndex, hex)");
  auto* setup = lineField(setupTitle, qstr(fields_.setupText), transferBox);
  setup->setObjectName(QStringLiteral("setupText"));
  setup->setFont(monospacedFont(TextStyle::body));
  connect(setup, &QLineEdit::textEdited, this, [this](const QString& t) { fields_.setupText = t.toStdString(); });
  auto* setupLabel = new PlainLabel(setupTitle, transferBox);
  setupLabel->setWordWrap(true);
  auto* setupHelp = caption(QStringLiteral("e.g. 21 09 0200 0000. Standard requests that change device state are never sent."),
                            Colour::secondaryLabel, transferBox);
  transferForm->addRow(setupLabel, setup);
  transferForm->addRow(QString(), setupHelp);
  kindRows_[2] = {setupLabel, setup, setupHelp};
  auto* outEndpoint = lineField(QStringLiteral("OUT Endpoint (hex)"), qstr(cl::endpointText(command_.endpointAddress)),
                                transferBox);
  connect(outEndpoint, &QLineEdit::textEdited, this,
          [this](const QString& t) { command_.endpointAddress = cl::parseOutEndpoint(t.toStdString()); });
  auto* outLabel = new PlainLabel(QStringLiteral("OUT Endpoint (hex)"), transferBox);
  transferForm->addRow(outLabel, outEndpoint);
  kindRows_[3] = {outLabel, outEndpoint};
  auto* payload = new QPlainTextEdit(qstr(fields_.payloadText), transferBox);
  payload->setObjectName(QStringLiteral("payloadText"));
  payload->setAccessibleName(QStringLiteral("Payload (hex)"));
  payload->setFont(monospacedFont(TextStyle::body));
  payload->setTabChangesFocus(true);
  payload->setMaximumHeight(70);
  connect(payload, &QPlainTextEdit::textChanged, this,
          [this, payload] { fields_.payloadText = payload->toPlainText().toStdString(); });
  transferForm->addRow(QStringLiteral("Payload (hex)"), payload);
  auto* timeout = new Stepper(QStringLiteral("Timeout"), 10, 10000, 50, transferBox);
  timeout->setValue(command_.timeoutMs);
  timeout->setSuffix(QStringLiteral(" ms"));
  connect(timeout, &Stepper::valueChanged, this, [this](qint64 v) { command_.timeoutMs = v; });
  transferForm->addRow(QStringLiteral("Timeout"), timeout);

  // Expected Response
  auto [expectBox, expectForm] = section(QStringLiteral("Expected Response"));
  auto* check = new QCheckBox(QStringLiteral("Check a response"), expectBox);
  check->setObjectName(QStringLiteral("checkResponse"));
  check->setChecked(fields_.hasExpectation);
  expectForm->addRow(check);
  const auto expectRow = [&, form = expectForm, box = expectBox](const QString& title, std::string& text, bool mono) {
    auto* field = new QLineEdit(qstr(text), box);
    field->setAccessibleName(title);
    if (mono) field->setFont(monospacedFont(TextStyle::body));
    connect(field, &QLineEdit::textEdited, this, [&text](const QString& t) { text = t.toStdString(); });
    auto* label = new PlainLabel(title, box);
    form->addRow(label, field);
    expectationRows_.push_back(label);
    expectationRows_.push_back(field);
  };
  expectRow(QStringLiteral("IN Endpoint (hex, empty = any)"), fields_.expectEndpoint, false);
  expectRow(QStringLiteral("Pattern (hex)"), fields_.expectText, true);
  expectRow(QStringLiteral("Mask (hex, empty = all bits)"), fields_.maskText, true);
  const auto showExpectation = [this] {
    for (QWidget* w : expectationRows_) w->setVisible(fields_.hasExpectation);
  };
  connect(check, &QCheckBox::toggled, this, [this, showExpectation](bool on) {
    fields_.hasExpectation = on;
    showExpectation();
  });
  showExpectation();

  // Safety and Verification
  auto [safetyBox, safetyForm] = section(QStringLiteral("Safety and Verification"));
  auto* safety = picker<SafetyClass>(QStringLiteral("Safety Classification"), safetyClasses, command_.safety, safetyBox,
                                     &safetyTitle);
  safety->setObjectName(QStringLiteral("safetyPicker"));
  safetyForm->addRow(QStringLiteral("Safety Classification"), safety);
  safetyWarning_ = caption(QStringLiteral("Firmware, persistent writes, authentication and power commands are kept out "
                                          "of Device Control Studio and test sequences."),
                           Colour::red, safetyBox);
  safetyWarning_->setObjectName(QStringLiteral("safetyWarning"));
  safetyForm->addRow(safetyWarning_);
  connect(safety, &QComboBox::activated, this, [this](int i) {
    command_.safety = safetyClasses[i];
    safetyWarning_->setVisible(cl::safetyIsDangerous(command_.safety));
  });
  safetyWarning_->setVisible(cl::safetyIsDangerous(command_.safety));
  auto* source = new QPlainTextEdit(qstr(command_.sourceReference), safetyBox);
  source->setObjectName(QStringLiteral("sourceReference"));
  source->setAccessibleName(QStringLiteral("Source Reference"));
  source->setTabChangesFocus(true);
  source->setMaximumHeight(60);
  connect(source, &QPlainTextEdit::textChanged, this,
          [this, source] { command_.sourceReference = source->toPlainText().toStdString(); });
  safetyForm->addRow(QStringLiteral("Source Reference"), source);
  status_ = picker<VerificationStatus>(QStringLiteral("Verification Status"), statuses, command_.verification, safetyBox,
                                       &statusTitle);
  status_->setObjectName(QStringLiteral("statusPicker"));
  connect(status_, &QComboBox::activated, this, [this](int i) { chooseStatus(statuses[i]); });
  safetyForm->addRow(QStringLiteral("Verification Status"), status_);
  statusError_ = caption(QString(), Colour::red, safetyBox);
  statusError_->setObjectName(QStringLiteral("statusError"));
  safetyForm->addRow(statusError_);
  lastVerified_ = new PlainLabel(safetyBox);
  lastVerified_->setObjectName(QStringLiteral("lastVerified"));
  safetyForm->addRow(QStringLiteral("Last Verified"), lastVerified_);

  // Records
  records_ = new QGroupBox(QStringLiteral("Records"), content);
  records_->setObjectName(QStringLiteral("records"));
  recordsColumn_ = new QVBoxLayout(records_);
  column->addWidget(records_);
  column->addStretch(1);

  auto* buttons = new QDialogButtonBox(this);
  auto* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("cancel"));
  auto* doneButton = buttons->addButton(QStringLiteral("Done"), QDialogButtonBox::AcceptRole);
  doneButton->setObjectName(QStringLiteral("done"));
  doneButton->setDefault(true);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(doneButton, &QPushButton::clicked, this, [this] { pressDone(); });
  outer->addWidget(buttons);

  refreshTransport();
  refreshStatus();
  refreshRecords();
}

void CommandEditorSheet::refreshTransport() {
  const int k = fields_.transportKind;
  const bool shown[4] = {k <= 2, k == 2, k == cl::controlKind, k == 4 || k == 5};
  for (int i = 0; i < 4; ++i) {
    for (QWidget* w : kindRows_[i]) w->setVisible(shown[i]);
  }
}

void CommandEditorSheet::refreshStatus() {
  const auto found = std::find(std::begin(statuses), std::end(statuses), command_.verification);
  status_->setCurrentIndex(static_cast<int>(found - std::begin(statuses)));
  statusError_->setText(qstr(fields_.statusError.value_or(std::string())));
  statusError_->setVisible(fields_.statusError.has_value());
  lastVerified_->setText(command_.lastVerified ? dateTimeText(*command_.lastVerified, QLocale())
                                                : QStringLiteral("\u2014"));
}

void CommandEditorSheet::refreshRecords() {
  while (QLayoutItem* item = recordsColumn_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const VerificationRecord& r : command_.records) {
    const QString line = dateTimeText(r.date, QLocale()) + QStringLiteral(" \u00B7 ") + qstr(rawValue(r.method)) +
                         QStringLiteral(" \u00B7 ") + qstr(title(r.outcome));
    auto* first = caption(line, Colour::label, records_);
    recordsColumn_->addWidget(first);
    const std::string detail = cl::recordDetail(r);
    if (!detail.empty()) recordsColumn_->addWidget(caption(qstr(detail), Colour::secondaryLabel, records_));
  }
  for (const std::string& h : command_.history) {
    auto* line = new PlainLabel(qstr(h), records_);
    line->setFont(monospacedFont(TextStyle::caption));
    line->setWordWrap(true);
    setTextColour(line, Colour::secondaryLabel);
    recordsColumn_->addWidget(line);
  }
  records_->setVisible(!command_.records.empty() || !command_.history.empty());
}

void CommandEditorSheet::chooseStatus(VerificationStatus status) {
  cl::chooseStatus(command_, fields_, status);
  refreshStatus();
  refreshRecords();
}

bool CommandEditorSheet::pressDone() {
  if (!cl::applyTextFields(command_, fields_, opened_)) {
    refreshStatus();
    return false;
  }
  if (onSave_) onSave_(command_);
  onSave_ = {};
  accept();
  return true;
}

// ---- The comparison ----

CommandCompareSheet::CommandCompareSheet(const CommandDefinition& a, const CommandDefinition& b, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("commandCompare"));
  setWindowTitle(QStringLiteral("Compare Commands"));
  setMinimumWidth(460);
  auto* column = new QVBoxLayout(this);
  auto* heading = new PlainLabel(qstr(a.name) + QStringLiteral(" \u2194 ") + qstr(b.name), this);
  heading->setObjectName(QStringLiteral("compareTitle"));
  heading->setFont(ui::font(TextStyle::headline));
  column->addWidget(heading);
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(12);
  const CommandDefinition* sides[] = {&a, &b};
  grid->addWidget(new PlainLabel(QStringLiteral("Transport"), this), 0, 0);
  grid->addWidget(new PlainLabel(QStringLiteral("Payload"), this), 1, 0);
  grid->addWidget(new PlainLabel(QStringLiteral("Status"), this), 2, 0);
  for (int i = 0; i < 2; ++i) {
    grid->addWidget(new PlainLabel(qstr(sides[i]->transport.summary()), this), 0, i + 1);
    auto* payload = new PlainLabel(qstr(sides[i]->payloadHex()), this);
    payload->setFont(monospacedFont(TextStyle::body));
    payload->setWordWrap(true);
    grid->addWidget(payload, 1, i + 1);
    grid->addWidget(new StatusTag(sides[i]->verification, this), 2, i + 1, Qt::AlignLeft);
  }
  column->addLayout(grid);
  auto* differing = new PlainLabel(QStringLiteral("Differing bytes"), this);
  QFont semibold = ui::font(TextStyle::callout);
  semibold.setWeight(QFont::DemiBold);
  differing->setFont(semibold);
  column->addWidget(differing);
  auto* text = new QPlainTextEdit(qstr(cl::byteDifferenceText(a.payload, b.payload)), this);
  text->setObjectName(QStringLiteral("differingBytes"));
  text->setAccessibleName(QStringLiteral("Differing bytes"));
  text->setReadOnly(true);
  text->setFont(monospacedFont(TextStyle::body));
  column->addWidget(text, 1);
  auto* buttons = new QDialogButtonBox(this);
  auto* done = buttons->addButton(QStringLiteral("Done"), QDialogButtonBox::AcceptRole);
  done->setObjectName(QStringLiteral("done"));
  done->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  column->addWidget(buttons);
}

// ---- The command library ----

CommandLibraryTab::CommandLibraryTab(ProfileEditor& editor, Dialogs* dialogs, QWidget* parent)
    : QWidget(parent), editor_(editor), dialogs_(dialogs), table_(new QTreeView(this)), rows_(new CommandTableModel(editor, this)) {
  setObjectName(QStringLiteral("commandsTab"));
  setAccessibleName(QStringLiteral("Commands"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 8, 12, 8);
  column->setSpacing(6);
  // The editing buttons wrap onto a second line in a narrow window; Import
  // and Export stay whole at the end of the first.
  auto* bar = new QHBoxLayout;
  bar->setSpacing(6);
  auto* editing = new QWidget(this);
  auto* editingFlow = new FlowLayout(editing, 6, 6);
  editingFlow->setContentsMargins(0, 0, 0, 0);
  const auto button = [&](const QString& title, std::string_view symbol, const char* name, auto action) {
    auto* b = new QPushButton(symbolIcon(symbol), title, this);
    b->setObjectName(QLatin1String(name));
    b->setFont(ui::font(TextStyle::small));
    connect(b, &QPushButton::clicked, this, action);
    return b;
  };
  editingFlow->addWidget(button(QStringLiteral("Add"), "plus", "addCommand", [this] { newCommand(); }));
  edit_ = button(QStringLiteral("Edit"), "pencil", "editCommand", [this] { editSelected(); });
  duplicate_ = button(QStringLiteral("Duplicate"), "plus.square.on.square", "duplicateCommands",
                      [this] { duplicateSelected(); });
  delete_ = button(QStringLiteral("Delete"), "trash", "deleteCommands", [this] { deleteSelected(); });
  compare_ = button(QStringLiteral("Compare"), "arrow.left.arrow.right", "compareCommands", [this] { compare(); });
  for (QWidget* b : {edit_, duplicate_, delete_, compare_}) editingFlow->addWidget(b);
  bar->addWidget(editing, 1, Qt::AlignTop);
  bar->addWidget(button(QStringLiteral("Import\u2026"), "square.and.arrow.down", "importCommands",
                        [this] { importCommands(); }), 0, Qt::AlignTop);
  bar->addWidget(button(QStringLiteral("Export\u2026"), "square.and.arrow.up", "exportCommands",
                        [this] { exportCommands(); }), 0, Qt::AlignTop);
  column->addLayout(bar);

  table_->setObjectName(QStringLiteral("commandTable"));
  table_->setAccessibleName(QStringLiteral("Commands"));
  table_->setRootIsDecorated(false);
  table_->setUniformRowHeights(true);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setModel(rows_);
  // Near the narrowest useful widths, so all eight fit beside the library; the
  // user widens what they need. "Last Verified" holds a whole abbreviated date.
  const int widths[] = {74, 90, 105, 90, 90, 84, 92, 45};
  for (int i = 0; i < 8; ++i) table_->setColumnWidth(i, widths[i]);
  table_->header()->setAccessibleName(QStringLiteral("Command columns"));
  table_->setItemDelegate(new PlainCellDelegate(table_));
  table_->setItemDelegateForColumn(5, new StatusTagDelegate(table_));
  table_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    keepSelection();
    refreshButtons();
  });
  connect(table_, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
    if (const CommandDefinition* c = rows_->command(index.row())) editCommand(c->id);
  });
  connect(table_, &QTreeView::customContextMenuRequested, this, [this](const QPoint& at) {
    const CommandDefinition* c = rows_->command(table_->indexAt(at).row());
    if (!c) return;
    const UUID id = c->id;
    QMenu menu(this);
    menu.addAction(QStringLiteral("Edit\u2026"), this, [this, id] { editCommand(id); });
    menu.exec(table_->viewport()->mapToGlobal(at));
  });
  column->addWidget(table_, 1);
  help_ = caption(qstr(cl::helpLine), Colour::secondaryLabel, this);
  help_->setObjectName(QStringLiteral("commandHelp"));
  column->addWidget(help_);
  refresh();
  // Built again (the pane shown again, another tab and back), the table
  // chooses the rows it had chosen.
  if (const auto kept = editor_.model().lab().shownRow(std::string(shownRowsKey))) {
    std::set<UUID> ids;
    for (const QString& text : qstr(*kept).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      if (const auto id = UUID::parse(text.toStdString())) ids.insert(*id);
    }
    select(ids);
    if (const QModelIndex first = table_->selectionModel()->selectedRows().value(0); first.isValid()) {
      table_->selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
      table_->scrollTo(first);
    }
  }
}

void CommandLibraryTab::keepSelection() {
  std::string ids;
  for (const UUID& id : selection()) ids += (ids.empty() ? "" : " ") + id.text();
  editor_.model().lab().keepShownRow(std::string(shownRowsKey), std::move(ids));
}

std::set<UUID> CommandLibraryTab::selection() const {
  std::set<UUID> ids;
  for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
    if (const CommandDefinition* c = rows_->command(index.row())) ids.insert(c->id);
  }
  return ids;
}

void CommandLibraryTab::select(const std::set<UUID>& ids) {
  QItemSelection chosen;
  for (int r = 0; r < rows_->rowCount() && !ids.empty(); ++r) {
    const CommandDefinition* c = rows_->command(r);
    if (c && ids.contains(c->id)) chosen.select(rows_->index(r, 0), rows_->index(r, 7));
  }
  table_->selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect);
}

void CommandLibraryTab::refresh() {
  const std::set<UUID> kept = selection();
  {
    const QSignalBlocker quiet(table_->selectionModel());
    rows_->reset();
    select(kept);
  }
  help_->setVisible(!editor_.draft().commands.empty());
  refreshButtons();
}

void CommandLibraryTab::refreshButtons() {
  const std::size_t n = selection().size();
  edit_->setEnabled(n == 1);
  duplicate_->setEnabled(n >= 1);
  delete_->setEnabled(n >= 1);
  compare_->setEnabled(n == 2);
}

void CommandLibraryTab::openEditor(const CommandDefinition& command) {
  auto* sheet = new CommandEditorSheet(command, [this](const CommandDefinition& saved) {
    editor_.changeDraft([&](DeviceProfile& p) { cl::saveCommand(p, saved); });
    refresh();
  }, this);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->open();
}

void CommandLibraryTab::newCommand() { openEditor(cl::newCommand(editor_.draft(), UUID::random())); }

void CommandLibraryTab::editSelected() {
  const std::set<UUID> ids = selection();
  for (const CommandDefinition& c : editor_.draft().commands) {
    if (ids.contains(c.id)) return openEditor(c);
  }
}

void CommandLibraryTab::editCommand(const UUID& id) {
  for (const CommandDefinition& c : editor_.draft().commands) {
    if (c.id == id) return openEditor(c);
  }
}

void CommandLibraryTab::duplicateSelected() {
  const std::set<UUID> ids = selection();
  editor_.changeDraft([&](DeviceProfile& p) { cl::duplicateSelected(p, ids); });
  refresh();
}

void CommandLibraryTab::deleteSelected() {
  const std::set<UUID> ids = selection();
  editor_.changeDraft([&](DeviceProfile& p) { cl::deleteSelected(p, ids); });
  table_->clearSelection();
  refresh();
}

void CommandLibraryTab::compare() {
  const std::set<UUID> ids = selection();
  std::vector<CommandDefinition> chosen;
  for (const CommandDefinition& c : editor_.draft().commands) {
    if (ids.contains(c.id)) chosen.push_back(c);
  }
  if (chosen.size() != 2) return;
  auto* sheet = new CommandCompareSheet(chosen[0], chosen[1], this);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->open();
}

void CommandLibraryTab::importCommands() {
  if (!dialogs_) return;
  dialogs_->chooseOpen(this, FileKind::other, QStringLiteral("JSON document (*.json)"),
                       [this, self = QPointer<CommandLibraryTab>(this)](std::optional<std::filesystem::path> chosen) {
                         if (!self || !chosen) return;
                         std::vector<cl::ConsoleLine> lines;
                         editor_.changeDraft(
                             [&](DeviceProfile& p) { lines = cl::importCommandFile(p, *chosen); });
                         for (const cl::ConsoleLine& line : lines) editor_.model().appendConsole(line.level, line.message);
                         refresh();
                       });
}

void CommandLibraryTab::exportCommands() {
  if (!dialogs_) return;
  std::string text;
  try {
    text = cl::encodeCommandList(cl::chosenCommands(editor_.draft(), selection()));
  } catch (const std::exception&) {
    return;  // nothing to offer; the export ends silently
  }
  const QMimeType json = QMimeDatabase().mimeTypeForName(QStringLiteral("application/json"));
  saveDataWithPanel(*dialogs_, this, Bytes(text.begin(), text.end()), qstr(cl::exportFileName(editor_.draft())), json);
}

}  // namespace pollwick::ui
