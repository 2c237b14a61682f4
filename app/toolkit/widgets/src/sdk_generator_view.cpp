#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "pollwick/app_lab/app_version.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/elided_combo_box.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/reason_text.hpp"
#include "pollwick/ui_kit/save_panel.hpp"
#include "pollwick/ui_kit/status_tag.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/watch.hpp"
#include "pollwick/ui_toolkit/toolkit_views.hpp"
#include "toolkit_widgets.hpp"

namespace pollwick::ui {

SDKGeneratorView::SDKGeneratorView(AppModel& model, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), model_(model), dialogs_(dialogs) {
  setObjectName(QStringLiteral("sdkGenerator"));
  const PageFrame frame = pageFrame(this);
  QWidget* header = frame.header;
  QHBoxLayout* row = frame.row;
  row->setSpacing(10);
  // A long profile name ends in "…" rather than being cut.
  profilePicker_ = new ElidedComboBox(header);
  profilePicker_->setObjectName(QStringLiteral("profilePicker"));
  profilePicker_->setAccessibleName(QStringLiteral("Profile"));
  profilePicker_->setMinimumWidth(140);
  profilePicker_->setMaximumWidth(280);
  targetPicker_ = new QComboBox(header);
  targetPicker_->setObjectName(QStringLiteral("targetPicker"));
  targetPicker_->setAccessibleName(QStringLiteral("Target"));
  targetPicker_->setMinimumWidth(160);
  targetPicker_->setMaximumWidth(360);
  platformPicker_ = new QComboBox(header);
  platformPicker_->setObjectName(QStringLiteral("platformPicker"));
  platformPicker_->setAccessibleName(QStringLiteral("Platform"));
  platformPicker_->setMinimumWidth(150);
  platformPicker_->setMaximumWidth(240);
  iPadOSLabel_ = new QLabel(QStringLiteral("iPadOS"), header);
  setTextColour(iPadOSLabel_, Colour::secondaryLabel);
  copy_ = new QPushButton(QStringLiteral("Copy"), header);
  copy_->setObjectName(QStringLiteral("copy"));
  save_ = new QPushButton(QStringLiteral("Save…"), header);
  save_->setObjectName(QStringLiteral("save"));
  for (QWidget* w : std::initializer_list<QWidget*>{profilePicker_, targetPicker_, platformPicker_, iPadOSLabel_}) {
    row->addWidget(w);
  }
  row->addStretch(1);
  row->addWidget(copy_);
  row->addWidget(save_);
  body_ = frame.body;

  // The targets and the classic samples in two titled groups; the titles
  // can't be chosen.
  auto* targets = qobject_cast<QStandardItemModel*>(targetPicker_->model());
  const auto addTitle = [&](const QString& text) {
    targetPicker_->addItem(text, -1);
    if (targets) targets->item(targetPicker_->count() - 1)->setEnabled(false);
  };
  int index = 0;
  addTitle(QStringLiteral("Targets"));
  for (const auto& c : tk::allTargetChoices()) targetPicker_->addItem(qstr(c.title()), index++);
  addTitle(QStringLiteral("Classic Samples"));
  for (const auto& c : tk::allClassicChoices()) targetPicker_->addItem(qstr(c.title()), index++);

  connect(profilePicker_, &QComboBox::activated, this, [this](int i) {
    const auto id = UUID::parse(profilePicker_->itemData(i).toString().toStdString());
    state_.chooseProfile(id);
    refresh();
  });
  connect(targetPicker_, &QComboBox::activated, this, [this](int i) {
    const int choice = targetPicker_->itemData(i).toInt();
    if (choice < 0) return;
    const auto targetCount = static_cast<int>(tk::allTargetChoices().size());
    state_.chooseTarget(choice < targetCount ? tk::allTargetChoices()[static_cast<std::size_t>(choice)]
                                             : tk::allClassicChoices()[static_cast<std::size_t>(choice - targetCount)]);
    refresh();
  });
  connect(platformPicker_, &QComboBox::activated, this, [this](int i) {
    const auto allowed = tk::allowedPlatforms(state_.choice);
    if (i >= 0 && i < static_cast<int>(allowed.size())) state_.choosePlatform(allowed[static_cast<std::size_t>(i)]);
    refresh();
  });
  connect(copy_, &QPushButton::clicked, this, [this] { copySource(); });
  connect(save_, &QPushButton::clicked, this, [this] { saveSource(); });

  Lab& lab = model_.lab();
  watch(this, {&lab.profiles, &lab.extensionsRevision}, [this] { refresh(); });
  refresh();
}

void SDKGeneratorView::setProfileSource(std::function<std::vector<DeviceProfile>()> source) {
  profileSource_ = std::move(source);
  refresh();
}

void SDKGeneratorView::refresh() {
  const auto profiles = profileSource_ ? profileSource_() : tk::sdkProfiles(model_.lab());
  const DeviceProfile* current = tk::currentProfile(profiles, state_);
  profile_ = current ? std::optional<DeviceProfile>(*current) : std::nullopt;
  outcome_.reset();
  if (current) outcome_ = tk::generateOutcome(*current, state_, generatorText());
  fillHeader(profiles, current);
  const bool success = outcome_ && outcome_->success();
  copy_->setVisible(success);
  save_->setVisible(success);

  QWidget* next = nullptr;
  if (!current) {
    next = new EmptyState("books.vertical", QStringLiteral("No Profiles"),
                          QStringLiteral("Code is generated from a device profile and its verified commands."), this);
  } else {
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    QWidget* output = makeOutput();
    output->setMinimumWidth(420);
    split->addWidget(output);
    QWidget* settings = makeSettings(*current);
    settings->setMinimumWidth(260);
    split->addWidget(settings);
    split->setStretchFactor(0, 1);
    split->setSizes({600, 340});
    next = split;
  }
  replaceContent(body_, content_, next);
}

void SDKGeneratorView::fillHeader(const std::vector<DeviceProfile>& profiles, const DeviceProfile* current) {
  const QSignalBlocker blockProfiles(profilePicker_);
  const QSignalBlocker blockTargets(targetPicker_);
  const QSignalBlocker blockPlatforms(platformPicker_);
  profilePicker_->clear();
  if (profiles.empty()) profilePicker_->addItem(QStringLiteral("No profiles"), QString());
  for (const auto& p : profiles) profilePicker_->addItem(qstr(tk::profileRowText(p)), qstr(p.id.text()));
  if (current) profilePicker_->setCurrentIndex(profilePicker_->findData(qstr(current->id.text())));

  int choiceIndex = 0;
  for (const auto& c : tk::allTargetChoices()) {
    if (c == state_.choice) break;
    ++choiceIndex;
  }
  if (state_.choice.kind == tk::SDKChoice::Kind::classic) {
    choiceIndex = static_cast<int>(tk::allTargetChoices().size());
    for (const auto& c : tk::allClassicChoices()) {
      if (c == state_.choice) break;
      ++choiceIndex;
    }
  }
  targetPicker_->setCurrentIndex(targetPicker_->findData(choiceIndex));

  const bool iPadOS = state_.choice == tk::SDKChoice::of(SDKTarget::swiftIPadOSDriverKit);
  iPadOSLabel_->setVisible(iPadOS);
  platformPicker_->setVisible(!iPadOS);
  platformPicker_->clear();
  const auto allowed = tk::allowedPlatforms(state_.choice);
  const auto effective = state_.effectivePlatform();
  for (std::size_t i = 0; i < allowed.size(); ++i) {
    platformPicker_->addItem(qstr(title(allowed[i])));
    if (effective == allowed[i]) platformPicker_->setCurrentIndex(static_cast<int>(i));
  }
}

QWidget* SDKGeneratorView::makeOutput() {
  if (outcome_->success()) {
    auto* source = new QPlainTextEdit(this);
    source->setObjectName(QStringLiteral("source"));
    source->setAccessibleName(QStringLiteral("Generated source"));
    source->setReadOnly(true);
    source->setLineWrapMode(QPlainTextEdit::NoWrap);
    source->setFont(monospacedFont(11));
    source->document()->setDocumentMargin(10);
    source->setPlainText(qstr(outcome_->code->source));
    return source;
  }
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("notGenerated"));
  scroll->setAccessibleName(QStringLiteral("Not Generated"));
  scroll->setWidgetResizable(true);
  auto* inner = new QWidget(scroll);
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(8);
  auto* title = new ReasonText(QStringLiteral("Not Generated"), "hand.raised", colour(Colour::orange), inner);
  title->setFont(ui::font(TextStyle::headline));
  column->addWidget(title);
  for (const auto& reason : outcome_->reasons) {
    auto* label = new PlainLabel(qstr(reason), inner);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setObjectName(QStringLiteral("reason"));
    column->addWidget(label);
  }
  column->addStretch(1);
  scroll->setWidget(inner);
  return scroll;
}

QWidget* SDKGeneratorView::makeSettings(const DeviceProfile& profile) {
  FormColumn form(this, QStringLiteral("Settings"));
  form.section(QStringLiteral("Commands"));
  auto* all = new QCheckBox(QStringLiteral("All generatable commands"), form.inner);
  all->setObjectName(QStringLiteral("allGeneratable"));
  all->setChecked(state_.allGeneratable);
  connect(all, &QCheckBox::toggled, this, [this](bool on) {
    state_.allGeneratable = on;
    QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
  });
  form.add(all);
  if (!state_.allGeneratable) {
    for (const auto& c : profile.commands) {
      auto* line = new QWidget(form.inner);
      auto* row = new QHBoxLayout(line);
      row->setContentsMargins(0, 0, 0, 0);
      auto* tick = new QCheckBox(qstr(c.name), line);
      tick->setObjectName(QStringLiteral("command"));
      tick->setChecked(state_.selected.contains(c.id));
      connect(tick, &QCheckBox::toggled, this, [this, id = c.id](bool on) {
        state_.setCommandChosen(id, on);
        QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
      });
      row->addWidget(tick, 1);
      row->addWidget(new StatusTag(c.verification, line));
      form.add(line);
    }
  }
  form.caption(qstr(state_.allGeneratable ? tk::allGeneratableFooter : tk::chosenFooter), true);

  form.section(QStringLiteral("Status"));
  for (const auto& n : tk::statusNotices(state_, &profile, *outcome_)) {
    form.add(new ReasonText(qstr(n.text), drawnSymbol(n.symbol),
                            colour(n.tint == tk::SDKNotice::Tint::orange ? Colour::orange : Colour::secondaryLabel),
                            form.inner));
  }
  if (!outcome_->success()) return form.finish();
  const GeneratedCode& code = *outcome_->code;

  form.section(QStringLiteral("Libraries"));
  if (code.libraries.empty()) form.caption(qstr(tk::noLibraries), true, TextStyle::body);
  for (const auto& library : code.libraries) {
    auto* label = new PlainLabel(qstr(library), form.inner);
    label->setFont(monospacedFont(TextStyle::callout));
    label->setWordWrap(true);
    form.add(label);
  }

  form.section(qstr(tk::includedCommandsTitle(code)));
  if (code.includedCommands.empty()) form.caption(qstr(tk::noIncludedCommands), true, TextStyle::body);
  for (const UUID& id : code.includedCommands) {
    const auto command = profile.command(id);
    if (!command) continue;
    auto* line = new QWidget(form.inner);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new PlainLabel(qstr(command->name), line), 1);
    row->addWidget(new StatusTag(command->verification, line));
    form.add(line);
  }

  if (!code.excludedCommands.empty()) {
    form.section(QStringLiteral("Excluded"));
    for (const auto& e : code.excludedCommands) {
      form.add(new PlainLabel(qstr(e.name), form.inner));
      form.caption(qstr(e.reason), true);
    }
  }

  form.section(QStringLiteral("Notes"));
  for (const auto& note : code.notes) form.caption(qstr(note), false);
  form.caption(qstr(tk::sampleCodeNote), true);
  return form.finish();
}

void SDKGeneratorView::copySource() {
  if (!outcome_ || !outcome_->success()) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  clipboard->clear();
  clipboard->setText(qstr(outcome_->code->source));
}

void SDKGeneratorView::saveSource() {
  if (!outcome_ || !outcome_->success()) return;
  saveTextWithPanel(dialogs_, this, outcome_->code->source, qstr(outcome_->code->fileName));
}

}  // namespace pollwick::ui
