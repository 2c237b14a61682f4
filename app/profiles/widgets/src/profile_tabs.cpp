#include "pollwick/ui_profiles/profile_tabs.hpp"

#include <algorithm>
#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "pollwick/app_profiles/profile_texts.hpp"
#include "pollwick/ui_kit/content_width_scroll.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/stepper.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"
#include "pollwick/ui_profiles/profile_editor.hpp"

namespace pollwick::ui {

namespace profile_tabs {

// A scrolling page whose content is a column of groups.
struct Page {
  QScrollArea* scroll;
  QWidget* content;
  QVBoxLayout* column;
};

Page makePage(QWidget* parent, const QString& objectName, const QString& title) {
  auto* scroll = new ContentWidthScroll(parent);
  scroll->setObjectName(objectName);
  scroll->setAccessibleName(title);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(16, 12, 16, 12);
  column->setSpacing(12);
  scroll->setWidget(content);
  return {scroll, content, column};
}

PlainLabel* helpText(const QString& text, QWidget* parent) {
  auto* label = new PlainLabel(text, parent);
  label->setFont(ui::font(TextStyle::caption));
  label->setWordWrap(true);
  setTextColour(label, Colour::secondaryLabel);
  return label;
}

// A one-line text field bound to a text of the draft.
QLineEdit* textField(ProfileEditor& editor, const QString& name, const std::string& value,
                     std::function<void(DeviceProfile&, std::string)> write, QWidget* parent) {
  auto* field = new QLineEdit(qstr(value), parent);
  field->setAccessibleName(name);
  QObject::connect(field, &QLineEdit::textEdited, field, [&editor, write = std::move(write)](const QString& text) {
    editor.changeDraft([&](DeviceProfile& p) { write(p, text.toStdString()); });
  });
  return field;
}

// A multi-line plain text editor bound to a text of the draft.
QPlainTextEdit* textEditor(ProfileEditor& editor, const QString& name, const std::string& value,
                           std::function<void(DeviceProfile&, std::string)> write, QWidget* parent) {
  auto* field = new QPlainTextEdit(parent);
  field->setPlainText(qstr(value));
  field->setAccessibleName(name);
  field->setTabChangesFocus(true);
  // Connected after the text is set: only the user's typing edits the draft.
  QObject::connect(field, &QPlainTextEdit::textChanged, field, [&editor, field, write = std::move(write)] {
    editor.changeDraft([&](DeviceProfile& p) { write(p, field->toPlainText().toStdString()); });
  });
  return field;
}

template <class Enum>
QComboBox* enumPicker(const QString& name, std::span<const Enum> cases, Enum value, QWidget* parent) {
  auto* picker = new QComboBox(parent);
  picker->setAccessibleName(name);
  for (const Enum c : cases) picker->addItem(qstr(title(c)));
  const auto found = std::find(cases.begin(), cases.end(), value);
  picker->setCurrentIndex(found == cases.end() ? -1 : static_cast<int>(found - cases.begin()));
  return picker;
}

}  // namespace profile_tabs

using namespace profile_tabs;

// ---- HexField ----

HexField::HexField(const QString& title, std::uint16_t value, std::function<void(std::uint16_t)> changed,
                   QWidget* parent)
    : QLineEdit(qstr(profile_texts::hexFieldText(value)), parent), value_(value) {
  setAccessibleName(title);
  setFont(monospacedFont(TextStyle::body));
  connect(this, &QLineEdit::textEdited, this, [this, changed = std::move(changed)](const QString& text) {
    const auto read = profile_texts::hexFieldValue(text.toStdString());
    if (!read || *read == value_) return;
    value_ = *read;
    changed(value_);
  });
  // Done typing: the field shows the value it set.
  connect(this, &QLineEdit::editingFinished, this,
          [this] { setText(qstr(profile_texts::hexFieldText(value_))); });
}

// ---- General ----

QWidget* makeGeneralTab(ProfileEditor& editor, QWidget* parent) {
  const DeviceProfile& draft = editor.draft();
  Page page = makePage(parent, QStringLiteral("generalTab"), QStringLiteral("General"));
  QWidget* in = page.content;
  auto* form = new QFormLayout;
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  auto* name = textField(editor, QStringLiteral("Device Name"), draft.name,
                         [](DeviceProfile& p, std::string t) { p.name = std::move(t); }, in);
  name->setObjectName(QStringLiteral("deviceName"));
  // Beside the field after a save refused for a blank name, until a name is typed.
  auto* required = new PlainLabel(qstr(ProfileDraft::nameRequired), in);
  required->setObjectName(QStringLiteral("nameRequired"));
  setTextColour(required, Colour::red);
  const auto showRequired = [&editor, name, required] {
    const bool refused = editor.nameRefused();
    required->setVisible(refused);
    name->setAccessibleDescription(refused ? required->text() : QString());
  };
  showRequired();
  QObject::connect(name, &QLineEdit::textEdited, required, showRequired);
  watch(required, {&editor.nameRefusals()}, showRequired);
  auto* nameLabel = new PlainLabel(QStringLiteral("Device Name"), in);
  nameLabel->setBuddy(name);
  auto* nameRow = new QHBoxLayout;
  nameRow->setContentsMargins(0, 0, 0, 0);
  nameRow->addWidget(name, 1);
  nameRow->addWidget(required);
  form->addRow(nameLabel, nameRow);
  auto* manufacturer = textField(editor, QStringLiteral("Manufacturer"), draft.manufacturer,
                                 [](DeviceProfile& p, std::string t) { p.manufacturer = std::move(t); }, in);
  manufacturer->setObjectName(QStringLiteral("manufacturer"));
  form->addRow(QStringLiteral("Manufacturer"), manufacturer);
  auto* vendor = new HexField(QStringLiteral("Vendor ID"), draft.vendorID, [&editor](std::uint16_t v) {
    editor.changeDraft([v](DeviceProfile& p) { p.vendorID = v; });
  }, in);
  vendor->setObjectName(QStringLiteral("vendorID"));
  form->addRow(QStringLiteral("Vendor ID"), vendor);
  auto* product = new HexField(QStringLiteral("Product ID"), draft.productID, [&editor](std::uint16_t v) {
    editor.changeDraft([v](DeviceProfile& p) { p.productID = v; });
  }, in);
  product->setObjectName(QStringLiteral("productID"));
  form->addRow(QStringLiteral("Product ID"), product);
  const QString revisionsTitle = QStringLiteral("Supported Revisions (bcdDevice, comma separated)");
  auto* revisions = new QLineEdit(qstr(profile_texts::revisionsText(draft.supportedRevisions)), in);
  revisions->setObjectName(QStringLiteral("supportedRevisions"));
  revisions->setAccessibleName(revisionsTitle);
  QObject::connect(revisions, &QLineEdit::textEdited, revisions, [&editor](const QString& text) {
    auto list = profile_texts::parseRevisions(text.toStdString());
    editor.changeDraft([&](DeviceProfile& p) { p.supportedRevisions = std::move(list); });
  });
  // Done typing: the field shows the entries that were kept.
  QObject::connect(revisions, &QLineEdit::editingFinished, revisions, [&editor, revisions] {
    revisions->setText(qstr(profile_texts::revisionsText(editor.draft().supportedRevisions)));
  });
  auto* revisionsLabel = new PlainLabel(revisionsTitle, in);
  revisionsLabel->setWordWrap(true);
  // The help text sits under the field, in the field's column.
  auto* revisionsColumn = new QVBoxLayout;
  revisionsColumn->setSpacing(4);
  revisionsColumn->addWidget(revisions);
  revisionsColumn->addWidget(helpText(QStringLiteral("Commands are only sent to devices whose bcdDevice is listed "
                                                     "here (unless a command lists its own revisions). Leave it empty "
                                                     "only if the revision doesn't matter."),
                                      in));
  form->addRow(revisionsLabel, revisionsColumn);
  auto* author = textField(editor, QStringLiteral("Author"), draft.author,
                           [](DeviceProfile& p, std::string t) { p.author = std::move(t); }, in);
  author->setObjectName(QStringLiteral("author"));
  form->addRow(QStringLiteral("Author"), author);
  page.column->addLayout(form);

  auto* protocol = new QGroupBox(QStringLiteral("Protocol Definition"), in);
  auto* protocolColumn = new QVBoxLayout(protocol);
  auto* definition = textEditor(editor, QStringLiteral("Protocol Definition"), draft.protocolDefinition,
                                [](DeviceProfile& p, std::string t) { p.protocolDefinition = std::move(t); },
                                protocol);
  definition->setObjectName(QStringLiteral("protocolDefinition"));
  definition->setFont(monospacedFont(TextStyle::body));
  definition->setMinimumHeight(140);
  protocolColumn->addWidget(definition);
  protocolColumn->addWidget(
      helpText(QStringLiteral("Framing, report layout, checksums, sequencing \u2014 what is known and where it comes "
                              "from."),
               protocol));
  page.column->addWidget(protocol);
  page.column->addStretch(1);
  return page.scroll;
}

// ---- Interfaces ----

QWidget* makeInterfacesTab(ProfileEditor& editor, QWidget* parent) {
  const DeviceProfile& draft = editor.draft();
  Page page = makePage(parent, QStringLiteral("interfacesTab"), QStringLiteral("Interfaces"));
  QWidget* in = page.content;
  if (draft.interfaces.empty()) {
    auto* hint = helpText(QStringLiteral("No interfaces. Create the profile from a connected device to fill them in "
                                         "from its descriptors."),
                          in);
    hint->setFont(ui::font(TextStyle::body));
    hint->setObjectName(QStringLiteral("noInterfaces"));
    page.column->addWidget(hint);
  }
  for (std::size_t i = 0; i < draft.interfaces.size(); ++i) {
    const InterfaceDefinition& interface = draft.interfaces[i];
    auto* group = new QGroupBox(qstr(profile_texts::interfaceHeader(interface)), in);
    group->setObjectName(QStringLiteral("interface") + qstr(interface.id()));
    auto* form = new QFormLayout(group);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    // Identified by position: the tab neither adds nor removes interfaces.
    auto* purpose = textField(editor, QStringLiteral("Purpose"), interface.purpose,
                              [i](DeviceProfile& p, std::string t) {
                                if (i < p.interfaces.size()) p.interfaces[i].purpose = std::move(t);
                              },
                              group);
    purpose->setObjectName(QStringLiteral("interfacePurpose"));
    form->addRow(QStringLiteral("Purpose"), purpose);
    for (std::size_t e = 0; e < interface.endpoints.size(); ++e) {
      const EndpointDefinition& endpoint = interface.endpoints[e];
      auto* summary = new PlainLabel(qstr(profile_texts::endpointSummary(endpoint)), group);
      summary->setFont(monospacedFont(TextStyle::body));
      auto* endpointPurpose = textField(editor, QStringLiteral("Purpose"), endpoint.purpose,
                                        [i, e](DeviceProfile& p, std::string t) {
                                          if (i < p.interfaces.size() && e < p.interfaces[i].endpoints.size()) {
                                            p.interfaces[i].endpoints[e].purpose = std::move(t);
                                          }
                                        },
                                        group);
      endpointPurpose->setObjectName(QStringLiteral("endpointPurpose"));
      endpointPurpose->setPlaceholderText(QStringLiteral("Purpose"));
      form->addRow(summary, endpointPurpose);
    }
    page.column->addWidget(group);
  }
  page.column->addStretch(1);
  return page.scroll;
}

// ---- Safety ----

QWidget* makeSafetyTab(ProfileEditor& editor, QWidget* parent) {
  const SafetyPolicy& policy = editor.draft().safety;
  Page page = makePage(parent, QStringLiteral("safetyTab"), QStringLiteral("Safety"));
  QWidget* in = page.content;

  auto* privacy = new QGroupBox(QStringLiteral("Privacy"), in);
  auto* privacyColumn = new QVBoxLayout(privacy);
  auto* biometric = new QCheckBox(QStringLiteral("Biometric device"), privacy);
  biometric->setObjectName(QStringLiteral("biometric"));
  biometric->setChecked(policy.isBiometricDevice);
  auto* payload = new QCheckBox(QStringLiteral("Record payload bytes in captures"), privacy);
  payload->setObjectName(QStringLiteral("payloadCapture"));
  payload->setChecked(policy.allowPayloadCapture);
  auto* note = helpText(QStringLiteral("Biometric devices: payloads are withheld by default (allow them per session in "
                                       "Capture Status), only read-only and indicator commands are allowed, and "
                                       "nothing in Pollwick reads, stores or decodes biometric images or templates."),
                        privacy);
  note->setObjectName(QStringLiteral("biometricNote"));
  privacyColumn->addWidget(biometric);
  privacyColumn->addWidget(payload);
  privacyColumn->addWidget(note);
  page.column->addWidget(privacy);

  auto* commands = new QGroupBox(QStringLiteral("Commands"), in);
  auto* commandsColumn = new QVBoxLayout(commands);
  auto* allow = new QCheckBox(QStringLiteral("Allow sending commands to this device"), commands);
  allow->setObjectName(QStringLiteral("allowCommands"));
  allow->setChecked(policy.allowCommands);
  commandsColumn->addWidget(allow);
  auto* intervalRow = new QHBoxLayout;
  const QString intervalTitle = QStringLiteral("Minimum interval between commands");
  intervalRow->addWidget(new PlainLabel(intervalTitle, commands));
  auto* interval = new Stepper(intervalTitle, 20, 10000, 10, commands);
  interval->setObjectName(QStringLiteral("minimumInterval"));
  interval->setSuffix(QStringLiteral(" ms"));
  interval->setValue(policy.minimumCommandIntervalMs);
  intervalRow->addWidget(interval);
  intervalRow->addStretch(1);
  commandsColumn->addLayout(intervalRow);
  auto* classRow = new QHBoxLayout;
  const QString classTitle = QStringLiteral("Highest safety class in tests");
  classRow->addWidget(new PlainLabel(classTitle, commands));
  const auto classes = profile_texts::pickerSafetyClasses();
  auto* highest = enumPicker<SafetyClass>(classTitle, classes, policy.maximumSafetyClass, commands);
  highest->setObjectName(QStringLiteral("maximumSafetyClass"));
  classRow->addWidget(highest);
  classRow->addStretch(1);
  commandsColumn->addLayout(classRow);
  commandsColumn->addWidget(helpText(QStringLiteral("Firmware updates, persistent writes, authentication settings and "
                                                    "power configuration are never part of operation tests."),
                                     commands));
  page.column->addWidget(commands);
  page.column->addStretch(1);

  // What follows the biometric switch, from the draft.
  const auto follow = [&editor, payload, note, highest] {
    const SafetyPolicy& now = editor.draft().safety;
    payload->setChecked(now.allowPayloadCapture);
    payload->setEnabled(!now.isBiometricDevice);
    note->setVisible(now.isBiometricDevice);
    highest->setCurrentIndex(profile_texts::safetyPickerIndex(now.maximumSafetyClass).value_or(-1));
  };
  follow();
  // Only the user's clicks and picks edit the draft: showing the tab changes
  // nothing, so a stored biometric profile with payloads on keeps them.
  QObject::connect(biometric, &QCheckBox::clicked, biometric, [&editor, follow](bool on) {
    editor.changeDraft([on](DeviceProfile& p) { profile_texts::applyBiometricSwitch(p.safety, on); });
    follow();
  });
  QObject::connect(payload, &QCheckBox::clicked, payload, [&editor](bool on) {
    editor.changeDraft([on](DeviceProfile& p) { p.safety.allowPayloadCapture = on; });
  });
  QObject::connect(allow, &QCheckBox::clicked, allow, [&editor](bool on) {
    editor.changeDraft([on](DeviceProfile& p) { p.safety.allowCommands = on; });
  });
  QObject::connect(interval, &Stepper::valueChanged, interval, [&editor](qint64 value) {
    editor.changeDraft([value](DeviceProfile& p) { p.safety.minimumCommandIntervalMs = value; });
  });
  QObject::connect(highest, &QComboBox::activated, highest, [&editor, classes](int index) {
    if (index < 0 || index >= static_cast<int>(classes.size())) return;
    editor.changeDraft([&](DeviceProfile& p) { p.safety.maximumSafetyClass = classes[static_cast<std::size_t>(index)]; });
  });
  return page.scroll;
}

// ---- Documentation ----

namespace profile_tabs {

void fillLinks(ProfileEditor& editor, QVBoxLayout* rows, QWidget* in);

// Draws the link rows again (after a link was added or removed).
void refillLinks(ProfileEditor& editor, QVBoxLayout* rows, QWidget* in) {
  while (QLayoutItem* item = rows->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Its button may be the one being clicked: gone from the page now,
      // deleted once the click has returned.
      w->hide();
      w->setParent(nullptr);
      w->deleteLater();
    }
    delete item;
  }
  fillLinks(editor, rows, in);
}

void fillLinks(ProfileEditor& editor, QVBoxLayout* rows, QWidget* in) {
  for (const DocumentationLink& link : editor.draft().documentation) {
    const UUID id = link.id;
    const auto edit = [&editor, id](const std::function<void(DocumentationLink&)>& change) {
      editor.changeDraft([&](DeviceProfile& p) {
        for (DocumentationLink& l : p.documentation) {
          if (l.id == id) change(l);
        }
      });
    };
    auto* row = new QWidget(in);
    row->setObjectName(QStringLiteral("link"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* kind = enumPicker<DocumentationLink::Kind>(QStringLiteral("Kind"), allDocumentationKinds(), link.kind, row);
    kind->setObjectName(QStringLiteral("linkKind"));
    kind->setFixedWidth(140);
    QObject::connect(kind, &QComboBox::activated, kind, [edit](int index) {
      const auto kinds = allDocumentationKinds();
      if (index < 0 || index >= static_cast<int>(kinds.size())) return;
      edit([&](DocumentationLink& l) { l.kind = kinds[static_cast<std::size_t>(index)]; });
    });
    auto* title = new QLineEdit(qstr(link.title), row);
    title->setObjectName(QStringLiteral("linkTitle"));
    title->setPlaceholderText(QStringLiteral("Title"));
    title->setAccessibleName(QStringLiteral("Title"));
    QObject::connect(title, &QLineEdit::textEdited, title, [edit](const QString& text) {
      edit([&](DocumentationLink& l) { l.title = text.toStdString(); });
    });
    auto* url = new QLineEdit(qstr(link.url), row);
    url->setObjectName(QStringLiteral("linkURL"));
    url->setPlaceholderText(QStringLiteral("URL or location"));
    url->setAccessibleName(QStringLiteral("URL or location"));
    QObject::connect(url, &QLineEdit::textEdited, url, [edit](const QString& text) {
      edit([&](DocumentationLink& l) { l.url = text.toStdString(); });
    });
    auto* remove = new QToolButton(row);
    remove->setObjectName(QStringLiteral("removeLink"));
    remove->setIcon(symbolIcon("minus.circle"));
    remove->setAutoRaise(true);
    remove->setAccessibleName(QStringLiteral("Remove link"));
    QObject::connect(remove, &QToolButton::clicked, remove, [&editor, id, rows, in] {
      editor.changeDraft([&](DeviceProfile& p) {
        std::erase_if(p.documentation, [&](const DocumentationLink& l) { return l.id == id; });
      });
      refillLinks(editor, rows, in);
    });
    line->addWidget(kind, 0, Qt::AlignVCenter);
    line->addWidget(title, 1, Qt::AlignVCenter);
    line->addWidget(url, 2, Qt::AlignVCenter);
    line->addWidget(remove, 0, Qt::AlignVCenter);
    rows->addWidget(row);
  }
}

}  // namespace profile_tabs

QWidget* makeDocumentationTab(ProfileEditor& editor, QWidget* parent) {
  const SDKResearch& sdk = editor.draft().sdk;
  Page page = makePage(parent, QStringLiteral("documentationTab"), QStringLiteral("Documentation"));
  QWidget* in = page.content;

  auto* research = new QGroupBox(QStringLiteral("Manufacturer SDK and Specification"), in);
  auto* form = new QFormLayout(research);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  const auto answerPicker = [&](const QString& title, SDKResearch::Answer value, const char* objectName,
                                SDKResearch::Answer SDKResearch::*field) {
    auto* picker = enumPicker<SDKResearch::Answer>(title, allSDKAnswers(), value, research);
    picker->setObjectName(QString::fromLatin1(objectName));
    QObject::connect(picker, &QComboBox::activated, picker, [&editor, field](int index) {
      const auto answers = allSDKAnswers();
      if (index < 0 || index >= static_cast<int>(answers.size())) return;
      editor.changeDraft([&](DeviceProfile& p) { p.sdk.*field = answers[static_cast<std::size_t>(index)]; });
    });
    form->addRow(title, picker);
  };
  const auto sdkText = [&](const QString& title, const std::string& value, const char* objectName,
                           std::string SDKResearch::*field) {
    auto* text = textField(editor, title, value, [field](DeviceProfile& p, std::string t) { p.sdk.*field = std::move(t); },
                           research);
    text->setObjectName(QString::fromLatin1(objectName));
    form->addRow(title, text);
  };
  answerPicker(QStringLiteral("Official SDK available"), sdk.officialSDKAvailable, "officialSDKAvailable",
               &SDKResearch::officialSDKAvailable);
  sdkText(QStringLiteral("SDK name / version"), sdk.sdkName, "sdkName", &SDKResearch::sdkName);
  sdkText(QStringLiteral("Supported operating systems"), sdk.supportedOperatingSystems, "supportedOperatingSystems",
          &SDKResearch::supportedOperatingSystems);
  answerPicker(QStringLiteral("macOS supported"), sdk.macOSSupported, "macOSSupported", &SDKResearch::macOSSupported);
  answerPicker(QStringLiteral("Public protocol specification"), sdk.publicProtocolSpecification,
               "publicProtocolSpecification", &SDKResearch::publicProtocolSpecification);
  auto* license = textEditor(editor, QStringLiteral("License / terms notes"), sdk.licenseNotes,
                             [](DeviceProfile& p, std::string t) { p.sdk.licenseNotes = std::move(t); }, research);
  license->setObjectName(QStringLiteral("licenseNotes"));
  // Grows with its lines (three at least).
  const auto fitLines = [license] {
    const int lines = std::max(3, license->document()->blockCount());
    const int margins = static_cast<int>(2 * license->document()->documentMargin()) + 2 * license->frameWidth();
    license->setFixedHeight(lines * license->fontMetrics().lineSpacing() + margins + 2);
  };
  fitLines();
  QObject::connect(license, &QPlainTextEdit::textChanged, license, fitLines);
  form->addRow(QStringLiteral("License / terms notes"), license);
  page.column->addWidget(research);

  auto* links = new QGroupBox(QStringLiteral("Documentation"), in);
  auto* linksColumn = new QVBoxLayout(links);
  auto* rows = new QVBoxLayout;
  rows->setSpacing(4);
  linksColumn->addLayout(rows);
  fillLinks(editor, rows, links);
  auto* add = new QPushButton(QStringLiteral("Add Link"), links);
  add->setObjectName(QStringLiteral("addLink"));
  QObject::connect(add, &QPushButton::clicked, add, [&editor, rows, links] {
    editor.changeDraft([](DeviceProfile& p) {
      p.documentation.push_back(
          DocumentationLink{.id = UUID::random(), .kind = DocumentationLink::Kind::officialSDK, .title = {}, .url = {}});
    });
    refillLinks(editor, rows, links);
  });
  linksColumn->addWidget(add, 0, Qt::AlignLeft);
  page.column->addWidget(links);
  page.column->addStretch(1);
  return page.scroll;
}

// ---- History ----

QWidget* makeHistoryTab(ProfileEditor& editor, QWidget* parent) {
  auto* table = new QTreeWidget(parent);
  table->setObjectName(QStringLiteral("historyTab"));
  table->setAccessibleName(QStringLiteral("History"));
  table->setColumnCount(3);
  table->setHeaderLabels({QStringLiteral("Revision"), QStringLiteral("Date"), QStringLiteral("Change")});
  table->header()->setAccessibleName(QStringLiteral("Columns"));
  table->header()->resizeSection(0, 70);
  table->header()->resizeSection(1, 170);
  table->header()->setStretchLastSection(true);
  table->setRootIsDecorated(false);
  table->setUniformRowHeights(true);
  table->setAlternatingRowColors(true);
  table->setFrameShape(QFrame::NoFrame);
  const QFont digits = monospacedFont(TextStyle::body);
  for (const DeviceProfile::ChangeEntry& entry : profile_texts::historyRows(editor.draft().changeLog)) {
    auto* item = new QTreeWidgetItem(table);
    item->setText(0, QString::number(entry.revision));
    item->setFont(0, digits);
    item->setText(1, dateTimeText(entry.date, QLocale()));
    item->setText(2, qstr(entry.note));
    item->setToolTip(2, plainToolTipText(item->text(2)));
  }
  return table;
}

}  // namespace pollwick::ui
