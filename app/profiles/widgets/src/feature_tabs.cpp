#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/ui_kit/content_width_scroll.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/stepper.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_profiles/command_tabs.hpp"
#include "pollwick/ui_profiles/profile_editor.hpp"

namespace pollwick::ui {

namespace feature_tabs {

// The action slots of a kind, in the order the section shows them.
std::vector<ProfileFeature::Action> actionSlots(ProfileFeature::Kind kind) {
  using K = ProfileFeature::Kind;
  using A = ProfileFeature::Action;
  switch (kind) {
    case K::led:
    case K::indicator: return {A::on, A::off, A::blink, A::stopBlink};
    case K::buzzer:
    case K::display:
    case K::gpio: return {A::on, A::off};
    case K::buttonMonitor:
    case K::sensorMonitor:
    case K::deviceStatus:
    case K::diagnostics: return {A::query};
  }
  return {};
}

bool hasColourMap(ProfileFeature::Kind kind) {
  return kind == ProfileFeature::Kind::led || kind == ProfileFeature::Kind::indicator;
}

bool hasDecoder(ProfileFeature::Kind kind) {
  return kind == ProfileFeature::Kind::buttonMonitor || kind == ProfileFeature::Kind::sensorMonitor ||
         kind == ProfileFeature::Kind::deviceStatus;
}

// Finds the feature with `id` in the draft; nothing when it is gone.
ProfileFeature* featureIn(DeviceProfile& p, const UUID& id) {
  for (ProfileFeature& f : p.features) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

ResponseDecoder* decoderIn(DeviceProfile& p, const UUID& id) {
  for (ResponseDecoder& d : p.decoders) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

// A scrolling page whose content is drawn anew by `rebuild`.
QVBoxLayout* scrollingColumn(QWidget* owner) {
  auto* outer = new QVBoxLayout(owner);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new ContentWidthScroll(owner);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setAccessibleName(owner->accessibleName());
  auto* inner = new QWidget(scroll);
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(16, 12, 16, 12);
  column->setSpacing(12);
  scroll->setWidget(inner);
  outer->addWidget(scroll);
  return column;
}

// The content of a list tab made anew (the old one goes): its column, which
// starts with the add button on a row of its own.
std::pair<QVBoxLayout*, QPushButton*> freshContent(QVBoxLayout* outer, QWidget*& content, const QString& addTitle,
                                                   const char* addName) {
  if (content) {
    outer->removeWidget(content);
    content->deleteLater();
    content->hide();
  }
  content = new QWidget(outer->parentWidget());
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  auto* add = new QPushButton(symbolIcon("plus"), addTitle, content);
  add->setObjectName(QLatin1String(addName));
  auto* addRow = new QHBoxLayout;
  addRow->addWidget(add);
  addRow->addStretch(1);
  column->addLayout(addRow);
  return {column, add};
}

// A command picker's options: its first option, then every command of the
// draft with its status; the mapped one selected (none when it is gone).
QComboBox* commandPicker(const QString& name, const std::vector<CommandDefinition>& commands,
                         const std::optional<UUID>& current, const QString& first, bool withStatus,
                         QWidget* parent) {
  auto* box = new QComboBox(parent);
  box->setAccessibleName(name);
  if (!first.isEmpty()) box->addItem(first);
  int selected = current || first.isEmpty() ? -1 : 0;
  for (const CommandDefinition& c : commands) {
    QString label = qstr(c.name);
    if (withStatus) label += QStringLiteral(" (") + qstr(title(c.verification)) + QLatin1Char(')');
    box->addItem(label, qstr(c.id.text()));
    if (current && c.id == *current) selected = box->count() - 1;
  }
  box->setCurrentIndex(selected);
  return box;
}

}  // namespace feature_tabs

using namespace feature_tabs;
namespace cl = command_library;

// ---- Features ----

FeaturesTab::FeaturesTab(ProfileEditor& editor, QWidget* parent) : QWidget(parent), editor_(editor) {
  setObjectName(QStringLiteral("featuresTab"));
  setAccessibleName(QStringLiteral("Features"));
  column_ = scrollingColumn(this);
  rebuild();
}

void FeaturesTab::addFeature(ProfileFeature::Kind kind) {
  editor_.changeDraft([&](DeviceProfile& p) { p.features.push_back(cl::newFeature(kind, UUID::random())); });
  rebuild();
}

void FeaturesTab::rebuild() {
  auto [column, add] = freshContent(column_, content_, QStringLiteral("Add Feature"), "addFeature");
  auto* menu = new QMenu(add);
  for (const ProfileFeature::Kind kind : allFeatureKinds()) {
    menu->addAction(qstr(title(kind)), this, [this, kind] {
      // Drawn again after the menu has closed.
      QTimer::singleShot(0, this, [this, kind] { addFeature(kind); });
    });
  }
  add->setMenu(menu);
  auto* help = new PlainLabel(QStringLiteral("A feature maps the panel's controls (On, Off, Blink\u2026) to commands of "
                                             "this profile. Controls without a sendable command stay disabled."),
                              content_);
  help->setFont(ui::font(TextStyle::caption));
  help->setWordWrap(true);
  setTextColour(help, Colour::secondaryLabel);
  column->addWidget(help);
  for (const ProfileFeature& f : editor_.draft().features) column->addWidget(featureSection(f, content_));
  column->addStretch(1);
  column_->addWidget(content_);
}

QWidget* FeaturesTab::featureSection(const ProfileFeature& feature, QWidget* parent) {
  const DeviceProfile& draft = editor_.draft();
  const UUID id = feature.id;
  auto* box = new QGroupBox(qstr(title(feature.kind)), parent);
  box->setObjectName(QStringLiteral("feature"));
  auto* form = new QFormLayout(box);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  const auto edit = [this, id](auto change) {
    editor_.changeDraft([&](DeviceProfile& p) {
      if (ProfileFeature* f = featureIn(p, id)) change(*f);
    });
  };
  auto* name = new QLineEdit(qstr(feature.name), box);
  name->setAccessibleName(QStringLiteral("Name"));
  connect(name, &QLineEdit::textEdited, this,
          [edit](const QString& t) { edit([&](ProfileFeature& f) { f.name = t.toStdString(); }); });
  form->addRow(QStringLiteral("Name"), name);

  for (const ProfileFeature::Action action : actionSlots(feature.kind)) {
    const auto mapped = feature.actions.find(action);
    auto* slot = commandPicker(qstr(title(action)), draft.commands,
                               mapped == feature.actions.end() ? std::nullopt : std::optional<UUID>(mapped->second),
                               QStringLiteral("Not Configured"), true, box);
    slot->setObjectName(QStringLiteral("slot"));
    connect(slot, &QComboBox::activated, this, [edit, slot, action](int index) {
      const auto chosen = UUID::parse(slot->itemData(index).toString().toStdString());
      edit([&](ProfileFeature& f) {
        if (chosen) {
          f.actions[action] = *chosen;
        } else {
          f.actions.erase(action);
        }
      });
    });
    form->addRow(qstr(title(action)), slot);
  }

  if (hasColourMap(feature.kind)) {
    for (const auto& [colourName, commandID] : feature.colorCommands) {
      const QString label = QStringLiteral("Color ") + qstr(colourName);
      auto* picker = commandPicker(label, draft.commands, commandID, QString(), false, box);
      connect(picker, &QComboBox::activated, this, [edit, picker, colourName = colourName](int index) {
        if (const auto chosen = UUID::parse(picker->itemData(index).toString().toStdString())) {
          edit([&](ProfileFeature& f) { f.colorCommands[colourName] = *chosen; });
        }
      });
      form->addRow(label, picker);
    }
    for (const auto& [level, commandID] : feature.brightnessCommands) {
      const QString label = QStringLiteral("Brightness %1").arg(level);
      auto* picker = commandPicker(label, draft.commands, commandID, QString(), false, box);
      connect(picker, &QComboBox::activated, this, [edit, picker, level = level](int index) {
        if (const auto chosen = UUID::parse(picker->itemData(index).toString().toStdString())) {
          edit([&](ProfileFeature& f) { f.brightnessCommands[level] = *chosen; });
        }
      });
      form->addRow(label, picker);
    }
    auto* addRow = new QWidget(box);
    addRow->setObjectName(QStringLiteral("colorAddRow"));
    auto* row = new QHBoxLayout(addRow);
    row->setContentsMargins(0, 0, 0, 0);
    auto* text = new QLineEdit(addRow);
    text->setObjectName(QStringLiteral("newColor"));
    text->setPlaceholderText(QStringLiteral("Color name or brightness level"));
    text->setAccessibleName(QStringLiteral("Color name or brightness level"));
    auto* addColour = new QPushButton(QStringLiteral("Add Color"), addRow);
    addColour->setObjectName(QStringLiteral("addColor"));
    auto* addLevel = new QPushButton(QStringLiteral("Add Level"), addRow);
    addLevel->setObjectName(QStringLiteral("addLevel"));
    row->addWidget(text, 1);
    row->addWidget(addColour);
    row->addWidget(addLevel);
    addRow->setEnabled(!draft.commands.empty());
    const auto add = [this, id, text](bool level) {
      bool changed = false;
      const std::string typed = text->text().toStdString();
      editor_.changeDraft([&](DeviceProfile& p) {
        if (ProfileFeature* f = featureIn(p, id)) {
          changed = level ? cl::addLevel(*f, typed, p.commands) : cl::addColor(*f, typed, p.commands);
        }
      });
      if (changed) QTimer::singleShot(0, this, [this] { rebuild(); });
    };
    connect(addColour, &QPushButton::clicked, this, [add] { add(false); });
    connect(addLevel, &QPushButton::clicked, this, [add] { add(true); });
    form->addRow(addRow);
    auto* interval = new Stepper(QStringLiteral("Minimum toggle interval"), 50, 5000, 50, box);
    interval->setObjectName(QStringLiteral("toggleInterval"));
    interval->setValue(feature.minimumToggleIntervalMs);
    interval->setSuffix(QStringLiteral(" ms"));
    connect(interval, &Stepper::valueChanged, this,
            [edit](qint64 v) { edit([&](ProfileFeature& f) { f.minimumToggleIntervalMs = v; }); });
    form->addRow(QStringLiteral("Minimum toggle interval"), interval);
  }

  if (hasDecoder(feature.kind)) {
    auto* decoder = new QComboBox(box);
    decoder->setObjectName(QStringLiteral("decoderPicker"));
    decoder->setAccessibleName(QStringLiteral("Decoder"));
    decoder->addItem(QStringLiteral("None"));
    int selected = feature.decoderID ? -1 : 0;
    for (const ResponseDecoder& d : draft.decoders) {
      decoder->addItem(qstr(d.name), qstr(d.id.text()));
      if (feature.decoderID && *feature.decoderID == d.id) selected = decoder->count() - 1;
    }
    decoder->setCurrentIndex(selected);
    connect(decoder, &QComboBox::activated, this, [edit, decoder](int index) {
      const auto chosen = UUID::parse(decoder->itemData(index).toString().toStdString());
      edit([&](ProfileFeature& f) { f.decoderID = chosen; });
    });
    form->addRow(QStringLiteral("Decoder"), decoder);
  }

  auto* remove = new QPushButton(QStringLiteral("Remove Feature"), box);
  remove->setObjectName(QStringLiteral("removeFeature"));
  setTextColour(remove, Colour::red);
  connect(remove, &QPushButton::clicked, this, [this, id] {
    editor_.changeDraft([&](DeviceProfile& p) {
      std::erase_if(p.features, [&](const ProfileFeature& f) { return f.id == id; });
    });
    QTimer::singleShot(0, this, [this] { rebuild(); });
  });
  auto* removeRow = new QHBoxLayout;
  removeRow->addStretch(1);
  removeRow->addWidget(remove);
  form->addRow(removeRow);
  return box;
}

// ---- Decoders ----

DecodersTab::DecodersTab(ProfileEditor& editor, QWidget* parent) : QWidget(parent), editor_(editor) {
  setObjectName(QStringLiteral("decodersTab"));
  setAccessibleName(QStringLiteral("Decoders"));
  column_ = scrollingColumn(this);
  rebuild();
}

void DecodersTab::addDecoder() {
  editor_.changeDraft([](DeviceProfile& p) { p.decoders.push_back(cl::newDecoder(UUID::random())); });
  rebuild();
}

void DecodersTab::rebuild() {
  auto [column, add] = freshContent(column_, content_, QStringLiteral("Add Decoder"), "addDecoder");
  connect(add, &QPushButton::clicked, this, [this] { QTimer::singleShot(0, this, [this] { addDecoder(); }); });
  for (const ResponseDecoder& d : editor_.draft().decoders) column->addWidget(decoderSection(d, content_));
  column->addStretch(1);
  column_->addWidget(content_);
}

QWidget* DecodersTab::decoderSection(const ResponseDecoder& decoder, QWidget* parent) {
  const UUID id = decoder.id;
  auto* box = new QGroupBox(qstr(decoder.name), parent);
  box->setObjectName(QStringLiteral("decoder"));
  auto* form = new QFormLayout(box);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  const auto edit = [this, id](auto change) {
    editor_.changeDraft([&](DeviceProfile& p) {
      if (ResponseDecoder* d = decoderIn(p, id)) change(*d);
    });
  };
  const auto textRow = [&](const QString& label, const QString& text, const char* name, auto apply) {
    auto* field = new QLineEdit(text, box);
    field->setObjectName(QLatin1String(name));
    field->setAccessibleName(label);
    connect(field, &QLineEdit::textEdited, this, [edit, apply](const QString& t) {
      const std::string typed = t.toStdString();
      edit([&](ResponseDecoder& d) { apply(d, typed); });
    });
    form->addRow(label, field);
    return field;
  };
  textRow(QStringLiteral("Name"), qstr(decoder.name), "decoderName", [box](ResponseDecoder& d, const std::string& t) {
    d.name = t;
    box->setTitle(qstr(t));
  });
  textRow(QStringLiteral("Endpoint (hex, empty = any)"), qstr(cl::endpointText(decoder.endpointAddress)),
          "decoderEndpoint",
          [](ResponseDecoder& d, const std::string& t) { d.endpointAddress = cl::parseDecoderEndpoint(t); });
  auto* direction = new QComboBox(box);
  direction->setAccessibleName(QStringLiteral("Direction"));
  direction->addItems({QStringLiteral("IN (RX)"), QStringLiteral("OUT (TX)")});
  direction->setCurrentIndex(decoder.direction == TransferDirection::deviceToHost ? 0 : 1);
  connect(direction, &QComboBox::activated, this, [edit](int i) {
    edit([&](ResponseDecoder& d) {
      d.direction = i == 0 ? TransferDirection::deviceToHost : TransferDirection::hostToDevice;
    });
  });
  form->addRow(QStringLiteral("Direction"), direction);
  auto* prefix = textRow(QStringLiteral("Prefix (hex)"), qstr(Hex::string(decoder.prefix, " ")), "decoderPrefix",
                         [](ResponseDecoder& d, const std::string& t) {
                           if (auto bytes = Hex::parse(t)) d.prefix = std::move(*bytes);
                         });
  prefix->setFont(monospacedFont(TextStyle::body));
  textRow(QStringLiteral("Length (empty = any)"), qstr(cl::lengthText(decoder.length)), "decoderLength",
          [](ResponseDecoder& d, const std::string& t) { d.length = cl::parseLength(t); });
  auto* status = new QComboBox(box);
  status->setAccessibleName(QStringLiteral("Status"));
  constexpr VerificationStatus statuses[] = {VerificationStatus::observed, VerificationStatus::candidate,
                                             VerificationStatus::documented, VerificationStatus::verified,
                                             VerificationStatus::rejected};
  for (const VerificationStatus s : statuses) status->addItem(qstr(title(s)));
  status->setCurrentIndex(static_cast<int>(decoder.verification));
  connect(status, &QComboBox::activated, this,
          [edit](int i) { edit([&](ResponseDecoder& d) { d.verification = static_cast<VerificationStatus>(i); }); });
  form->addRow(QStringLiteral("Status"), status);
  textRow(QStringLiteral("Source Reference"), qstr(decoder.sourceReference), "decoderSource",
          [](ResponseDecoder& d, const std::string& t) { d.sourceReference = t; });

  for (std::size_t i = 0; i < decoder.fields.size(); ++i) {
    const ResponseDecoder::Field& field = decoder.fields[i];
    auto* row = new QWidget(box);
    row->setObjectName(QStringLiteral("fieldRow"));
    row->setFont(ui::font(TextStyle::callout));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // The field is found by its place; a removed field draws the rows again.
    const auto editField = [edit, i](auto change) {
      edit([&](ResponseDecoder& d) {
        if (i < d.fields.size()) change(d.fields[i]);
      });
    };
    auto* name = new QLineEdit(qstr(field.name), row);
    name->setAccessibleName(QStringLiteral("Field"));
    name->setPlaceholderText(QStringLiteral("Field"));
    name->setFixedWidth(110);
    connect(name, &QLineEdit::textEdited, this,
            [editField](const QString& t) { editField([&](ResponseDecoder::Field& f) { f.name = t.toStdString(); }); });
    layout->addWidget(name);
    const auto integer = [&](const QString& label, std::int64_t value, int width, std::int64_t ResponseDecoder::Field::*member) {
      auto* box2 = new QLineEdit(QLocale().toString(static_cast<qlonglong>(value)), row);
      box2->setAccessibleName(label);
      box2->setPlaceholderText(label);
      box2->setFixedWidth(width + 14);
      connect(box2, &QLineEdit::textEdited, this, [editField, member](const QString& t) {
        bool ok = false;
        const qlonglong read = QLocale().toLongLong(t, &ok);
        if (ok) editField([&](ResponseDecoder::Field& f) { f.*member = read; });
      });
      layout->addWidget(box2);
      return box2;
    };
    integer(QStringLiteral("Offset"), field.offset, 50, &ResponseDecoder::Field::offset);
    integer(QStringLiteral("Size"), field.size, 40, &ResponseDecoder::Field::size);
    auto* encoding = new QComboBox(row);
    encoding->setAccessibleName(QStringLiteral("Encoding"));
    for (const auto e : allFieldEncodings()) encoding->addItem(qstr(rawValue(e)));
    encoding->setCurrentIndex(static_cast<int>(field.encoding));
    encoding->setFixedWidth(80);
    layout->addWidget(encoding);
    auto* bit = integer(QStringLiteral("Bit"), field.bit, 36, &ResponseDecoder::Field::bit);
    auto* width = integer(QStringLiteral("Width"), field.bitWidth, 36, &ResponseDecoder::Field::bitWidth);
    const bool bits = field.encoding == ResponseDecoder::Field::Encoding::bits;
    bit->setVisible(bits);
    width->setVisible(bits);
    connect(encoding, &QComboBox::activated, this, [editField, bit, width](int e) {
      const auto chosen = allFieldEncodings()[static_cast<std::size_t>(e)];
      editField([&](ResponseDecoder::Field& f) { f.encoding = chosen; });
      bit->setVisible(chosen == ResponseDecoder::Field::Encoding::bits);
      width->setVisible(chosen == ResponseDecoder::Field::Encoding::bits);
    });
    auto* values = new QLineEdit(qstr(cl::valueListText(field.values)), row);
    values->setObjectName(QStringLiteral("valueList"));
    values->setAccessibleName(QStringLiteral("Values (0=Off,1=On)"));
    values->setPlaceholderText(QStringLiteral("Values (0=Off,1=On)"));
    connect(values, &QLineEdit::textEdited, this, [editField](const QString& t) {
      auto parsed = cl::parseValueList(t.toStdString());
      editField([&](ResponseDecoder::Field& f) { f.values = parsed; });
    });
    layout->addWidget(values, 1);
    auto* remove = new QToolButton(row);
    remove->setObjectName(QStringLiteral("removeField"));
    remove->setIcon(symbolIcon("minus.circle"));
    remove->setAutoRaise(true);
    remove->setAccessibleName(QStringLiteral("Remove Field"));
    const std::string fieldName = field.name;
    connect(remove, &QToolButton::clicked, this, [this, edit, fieldName] {
      edit([&](ResponseDecoder& d) { cl::removeField(d, fieldName); });
      QTimer::singleShot(0, this, [this] { rebuild(); });
    });
    layout->addWidget(remove);
    form->addRow(row);
  }
  auto* buttons = new QHBoxLayout;
  auto* addField = new QPushButton(QStringLiteral("Add Field"), box);
  addField->setObjectName(QStringLiteral("addField"));
  connect(addField, &QPushButton::clicked, this, [this, edit] {
    edit([](ResponseDecoder& d) { cl::addField(d); });
    QTimer::singleShot(0, this, [this] { rebuild(); });
  });
  auto* remove = new QPushButton(QStringLiteral("Remove Decoder"), box);
  remove->setObjectName(QStringLiteral("removeDecoder"));
  setTextColour(remove, Colour::red);
  connect(remove, &QPushButton::clicked, this, [this, id] {
    editor_.changeDraft([&](DeviceProfile& p) {
      std::erase_if(p.decoders, [&](const ResponseDecoder& d) { return d.id == id; });
    });
    QTimer::singleShot(0, this, [this] { rebuild(); });
  });
  buttons->addWidget(addField);
  buttons->addStretch(1);
  buttons->addWidget(remove);
  form->addRow(buttons);
  return box;
}

}  // namespace pollwick::ui
