#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "pollwick/app_lab/app_version.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/app_toolkit/biometric_checklist.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_kit/elided_combo_box.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/reason_text.hpp"
#include "pollwick/ui_kit/save_panel.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"
#include "pollwick/ui_toolkit/toolkit_views.hpp"
#include "toolkit_widgets.hpp"

namespace pollwick::ui {

namespace biometric_view {

QPushButton* button(const QString& text, const char* name, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QLatin1String(name));
  return b;
}

QHBoxLayout* buttonRow(std::initializer_list<QPushButton*> buttons) {
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  for (QPushButton* b : buttons) row->addWidget(b);
  row->addStretch(1);
  return row;
}

}  // namespace biometric_view

BiometricToolkitView::BiometricToolkitView(AppModel& model, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), model_(model), dialogs_(dialogs) {
  setObjectName(QStringLiteral("biometricToolkit"));
  const PageFrame frame = pageFrame(this);
  QWidget* header = frame.header;
  QHBoxLayout* row = frame.row;
  picker_ = new ElidedComboBox(header);
  picker_->setObjectName(QStringLiteral("devicePicker"));
  picker_->setAccessibleName(QStringLiteral("Device"));
  picker_->setFixedWidth(340);
  biometric_ = new QCheckBox(QStringLiteral("Treat as biometric device"), header);
  biometric_->setObjectName(QStringLiteral("treatAsBiometric"));
  row->addWidget(picker_);
  row->addWidget(biometric_);
  row->addStretch(1);
  body_ = frame.body;

  connect(picker_, &QComboBox::activated, this, [this](int index) {
    const QVariant id = picker_->itemData(index);
    pickDevice(id.isValid() ? std::optional<std::uint64_t>(id.toULongLong()) : std::nullopt);
  });
  connect(biometric_, &QCheckBox::clicked, this, [this](bool on) {
    if (const auto device = tk::selectedDevice(model_, deviceID_)) model_.lab().setBiometric(*device, on);
  });
  // The page opens on the device chosen last and follows it.
  deviceID_ = model_.tableDevice();
  watch(this, {&model_.tableDevice}, [this] {
    deviceID_ = model_.tableDevice();
    loadCachedDescriptorsWhenShown();
    refresh();
  });
  Lab& lab = model_.lab();
  watch(this,
        {&model_.devices, &model_.descriptorsProperty(), &lab.profiles, &lab.biometricDevices,
         &lab.notBiometricDevices, &lab.payloadOptIn, &lab.discoverySessions, &lab.extensionsRevision},
        [this] { refresh(); });
  refresh();
}

void BiometricToolkitView::pickDevice(std::optional<std::uint64_t> id) {
  deviceID_ = id;
  if (id) model_.tableDevice.set(id);
  loadCachedDescriptorsWhenShown();
  refresh();
}

// The checklist reads the device's cached descriptors: those of the device
// shown are loaded when the page shows, and again for each device it then
// follows (a device whose set is loaded already is not read again).
void BiometricToolkitView::loadCachedDescriptorsWhenShown() {
  cachedPending_ = true;
  if (!isVisible()) return;
  cachedPending_ = false;
  if (const auto device = tk::selectedDevice(model_, deviceID_)) model_.loadCachedDescriptors(*device);
}

void BiometricToolkitView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (cachedPending_) loadCachedDescriptorsWhenShown();
}

void BiometricToolkitView::refresh() {
  const auto device = tk::selectedDevice(model_, deviceID_);
  {
    const QSignalBlocker block(picker_);
    picker_->clear();
    for (const auto& entry : tk::devicePickerEntries(model_)) {
      picker_->addItem(qstr(entry.text), entry.id ? QVariant::fromValue<qulonglong>(*entry.id) : QVariant());
    }
    if (device) picker_->setCurrentIndex(picker_->findData(QVariant::fromValue<qulonglong>(device->id)));
  }
  biometric_->setVisible(device.has_value());
  if (device) biometric_->setChecked(model_.lab().isBiometric(*device));

  QWidget* next = nullptr;
  if (!device) {
    next = new EmptyState("hand.raised", QStringLiteral("Connect the Device"),
                          QStringLiteral("Plug in the vein authentication device. Pollwick then lists what it reports. "
                                         "Nothing is sent to it until you choose to."),
                          this);
  } else {
    next = makeChecklist(*device);
  }
  replaceContent(body_, content_, next);
}

QWidget* BiometricToolkitView::makeChecklist(const USBDevice& device) {
  using biometric_view::button;
  using biometric_view::buttonRow;
  FormColumn form(this, QStringLiteral("Checklist"), 14, 14);
  form.scroll->setObjectName(QStringLiteral("checklist"));
  form.inner->setMaximumWidth(900);
  const tk::BiometricFacts facts = tk::biometricFacts(model_, device);
  const auto heading = [&](const QString& title, bool divider) {
    if (divider) form.add(horizontalDivider(form.inner));
    auto* label = new QLabel(title, form.inner);
    label->setFont(ui::font(TextStyle::headline));
    form.add(label);
  };

  // 1. Information from the Device.
  heading(QStringLiteral("Information from the Device"), false);
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(4);
  int r = 0;
  for (const auto& row : tk::informationRows(device, facts)) {
    const bool read = row.state() == tk::ChecklistRow::State::read;
    auto* symbol = new QLabel(form.inner);
    symbol->setPixmap(symbolPixmap(read ? "checkmark.circle.fill" : "circle.dashed", 14,
                                   colour(read ? Colour::green : Colour::secondaryLabel), devicePixelRatioF()));
    auto* label = new PlainLabel(qstr(row.label), form.inner);
    label->setFont(ui::font(TextStyle::callout));
    setTextColour(label, Colour::secondaryLabel);
    auto* value = new PlainLabel(qstr(row.valueText()), form.inner);
    value->setObjectName(QStringLiteral("row:") + qstr(row.label));
    value->setFont(ui::font(TextStyle::callout));
    value->setWordWrap(true);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    if (!read) setTextColour(value, Colour::secondaryLabel);
    grid->addWidget(symbol, r, 0, Qt::AlignTop);
    grid->addWidget(label, r, 1, Qt::AlignTop);
    grid->addWidget(value, r, 2, Qt::AlignTop);
    ++r;
  }
  grid->setColumnStretch(2, 1);
  form.add(grid);
  auto* load = button(QStringLiteral("Load Cached Descriptors"), "loadCached", form.inner);
  auto* open = button(QStringLiteral("Open Device"), "openDevice", form.inner);
  auto* exportButton = button(QStringLiteral("Export Report…"), "exportReport", form.inner);
  connect(load, &QPushButton::clicked, this, [this, device] { model_.loadCachedDescriptors(device); });
  connect(open, &QPushButton::clicked, this,
          [this, id = device.id] { model_.setSelection(WorkspaceSelection::device(id)); });
  connect(exportButton, &QPushButton::clicked, this, [this, device] { exportReport(device); });
  form.add(buttonRow({load, open, exportButton}));

  // 2. Privacy.
  heading(QStringLiteral("Privacy"), true);
  const bool withheld = tk::payloadWithheld(model_.lab(), device);
  auto* payload = new ReasonText(qstr(withheld ? tk::payloadOff : tk::payloadOn),
                                 drawnSymbol(withheld ? "eye.slash" : "eye"), colour(withheld ? Colour::label : Colour::orange),
                                 form.inner);
  payload->setObjectName(QStringLiteral("payloadLine"));
  form.add(payload);
  form.caption(qstr(tk::privacyNote), true, TextStyle::callout);

  // 3. Manufacturer SDK Research.
  heading(QStringLiteral("Manufacturer SDK Research"), true);
  if (!facts.profile) {
    form.caption(QStringLiteral("No profile yet. Create one to record what the vendor's SDK and documentation say."),
                 false, TextStyle::callout);
    auto* create = button(QStringLiteral("Create Biometric Profile"), "createProfile", form.inner);
    connect(create, &QPushButton::clicked, this, [this, device] { tk::createBiometricProfile(model_, device); });
    form.add(buttonRow({create}));
  } else {
    auto* research = new QGridLayout;
    research->setHorizontalSpacing(12);
    research->setVerticalSpacing(3);
    int row = 0;
    for (const auto& line : tk::sdkResearchRows(*facts.profile)) {
      auto* label = new PlainLabel(qstr(line.label), form.inner);
      label->setFont(ui::font(TextStyle::callout));
      setTextColour(label, Colour::secondaryLabel);
      auto* value = new PlainLabel(qstr(line.value), form.inner);
      value->setFont(ui::font(TextStyle::callout));
      research->addWidget(label, row, 0);
      research->addWidget(value, row, 1);
      ++row;
    }
    research->setColumnStretch(1, 1);
    form.add(research);
    auto* edit = button(QStringLiteral("Edit in Device Profiles"), "editProfile", form.inner);
    connect(edit, &QPushButton::clicked, this,
            [this] { model_.setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::profiles)); });
    form.add(buttonRow({edit}));
  }

  // 4. LED / Status Indicator.
  heading(QStringLiteral("LED / Status Indicator"), true);
  const auto indicator = tk::indicatorStatus(facts.profile);
  if (indicator.ready) {
    form.add(new ReasonText(qstr(indicator.text), "checkmark.circle", colour(Colour::label), form.inner));
    auto* control = button(QStringLiteral("Open Device Control Studio"), "openControl", form.inner);
    connect(control, &QPushButton::clicked, this,
            [this] { model_.setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::control)); });
    form.add(buttonRow({control}));
  } else {
    form.add(new ReasonText(qstr(indicator.text), drawnSymbol("questionmark.square.dashed"), colour(Colour::secondaryLabel),
                            form.inner));
    form.caption(qstr(tk::indicatorSteps), true, TextStyle::callout);
  }

  // 5. Command Discovery.
  heading(QStringLiteral("Command Discovery"), true);
  const auto sessions = tk::deviceSessions(model_.lab().discoverySessions(), device);
  form.caption(qstr(tk::sessionCountText(sessions.size())), false, TextStyle::callout)
      ->setObjectName(QStringLiteral("sessionCount"));
  for (const auto& note : tk::retentionNotes()) {
    form.add(new ReasonText(qstr(note.text), drawnSymbol(note.symbol), colour(Colour::secondaryLabel), form.inner));
  }
  auto* start = button(QStringLiteral("New Analysis Session for This Device"), "newSession", form.inner);
  auto* discovery = button(QStringLiteral("Open Command Discovery"), "openDiscovery", form.inner);
  auto* remove = button(QStringLiteral("Delete Analysis Data for This Device…"), "deleteAnalysisData", form.inner);
  remove->setEnabled(!sessions.empty());
  connect(start, &QPushButton::clicked, this, [this, device] { tk::startAnalysisSession(model_, device); });
  connect(discovery, &QPushButton::clicked, this,
          [this] { model_.setSelection(WorkspaceSelection::of(WorkspaceSelection::Kind::discovery)); });
  connect(remove, &QPushButton::clicked, this, [this, device] { confirmDelete(device); });
  form.add(buttonRow({start, discovery, remove}));
  return form.finish();
}

void BiometricToolkitView::exportReport(const USBDevice& device) {
  const auto facts = tk::biometricFacts(model_, device);
  const QString date = dateTimeText(Date::now(), QLocale());
  saveTextWithPanel(dialogs_, this, tk::deviceReportText(device, facts, appVersionText(), date.toStdString()),
                    qstr(tk::reportFileName(device)));
}

void BiometricToolkitView::confirmDelete(const USBDevice& device) {
  Question question;
  question.text = qstr(tk::deleteDialogTitle(device));
  question.detail = qstr(tk::deleteDialogMessage);
  question.confirm = QStringLiteral("Move to Trash");
  question.cancel = QStringLiteral("Cancel");
  question.destructive = true;
  dialogs_.ask(this, question, [view = QPointer<BiometricToolkitView>(this), device](bool confirmed) {
    if (view && confirmed) tk::moveAnalysisDataToTrash(view->model_.lab(), device);
  });
}

}  // namespace pollwick::ui
