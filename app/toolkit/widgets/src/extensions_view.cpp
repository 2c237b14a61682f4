#include <string>
#include <string_view>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/app_toolkit/extension_texts.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/segmented_control.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"
#include "pollwick/ui_toolkit/toolkit_views.hpp"
#include "toolkit_widgets.hpp"

namespace pollwick::ui {

namespace extensions_view {

constexpr int keyRole = Qt::UserRole + 1;

// Two lines, the second in the caption font: a module's or package's row.
QWidget* twoLines(const QString& first, const QString& second, Colour secondColour, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(4, 3, 4, 3);
  column->setSpacing(1);
  column->addWidget(new PlainLabel(first, box));
  if (!second.isEmpty()) {
    auto* label = new PlainLabel(second, box);
    label->setFont(ui::font(TextStyle::caption));
    setTextColour(label, secondColour);
    column->addWidget(label);
  }
  return box;
}

std::vector<device_texts::Fact> facts(std::initializer_list<std::pair<std::string, std::string>> rows) {
  std::vector<device_texts::Fact> out;
  for (const auto& [label, value] : rows) out.push_back({label, value, {}});
  return out;
}

std::string permissionLines(const std::vector<ExtensionPermission>& permissions) {
  std::string out;
  for (auto p : permissions) {
    if (!out.empty()) out += '\n';
    out += title(p);
  }
  return out;
}

// The Lab's name for the chosen row (Lab::shownRows): its key.
constexpr std::string_view shownRowsKey = "extensions.item";

}  // namespace extensions_view

ExtensionsView::ExtensionsView(AppModel& model, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), model_(model), dialogs_(dialogs) {
  setObjectName(QStringLiteral("extensions"));
  const PageFrame frame = pageFrame(this);
  QWidget* toolbar = frame.header;
  QHBoxLayout* row = frame.row;
  segments_ = new SegmentedControl(QStringLiteral("Segment"),
                                   {QStringLiteral("Installed"), QStringLiteral("Available"), QStringLiteral("Updates")},
                                   toolbar);
  segments_->setObjectName(QStringLiteral("segments"));
  segments_->setFixedWidth(300);
  row->addWidget(segments_);
  row->addStretch(1);
  auto* reload = new QPushButton(symbolIcon("arrow.clockwise"), QStringLiteral("Reload"), toolbar);
  reload->setObjectName(QStringLiteral("reload"));
  auto* import = new QPushButton(symbolIcon(drawnSymbol("folder.badge.plus")), QStringLiteral("Import Local Extension…"), toolbar);
  import->setObjectName(QStringLiteral("import"));
  row->addWidget(reload);
  row->addWidget(import);
  banner_ = new QLabel(this);
  banner_->setObjectName(QStringLiteral("safeModeBanner"));
  banner_->setTextFormat(Qt::PlainText);
  banner_->setWordWrap(true);
  banner_->setFont(ui::font(TextStyle::callout));
  banner_->setContentsMargins(10, 0, 10, 6);
  setTextColour(banner_, Colour::orange);
  // Under the toolbar, above the divider.
  frame.column->insertWidget(1, banner_);
  body_ = frame.body;
  // Built again (the pane shown again), the list chooses the row it had
  // chosen.
  selected_ = model_.lab().shownRow(std::string(extensions_view::shownRowsKey));

  connect(segments_, &SegmentedControl::currentIndexChanged, this, [this](int index) { setTab(index); });
  connect(reload, &QPushButton::clicked, this, [this] { tk::reloadExtensions(model_.lab()); });
  connect(import, &QPushButton::clicked, this, [this] { importPackage(); });
  watch(this, {&model_.lab().extensionsRevision}, [this] { refresh(); });
  refresh();
}

void ExtensionsView::setTab(int tab) {
  tab_ = tab;
  refresh();
}

void ExtensionsView::select(std::optional<std::string> key) {
  selected_ = std::move(key);
  model_.lab().keepShownRow(std::string(extensions_view::shownRowsKey), selected_.value_or(std::string()));
  refresh();
}

void ExtensionsView::refresh() {
  const ExtensionRegistry& registry = model_.lab().extensions();
  if (segments_->currentIndex() != tab_ && tab_ >= 0 && tab_ < segments_->count()) segments_->setCurrentIndex(tab_);
  const bool banner = registry.safeMode() && registry.safeModeReason();
  banner_->setVisible(banner);
  if (banner) banner_->setText(qstr(*registry.safeModeReason()));
  QWidget* next = nullptr;
  const std::string listKey = tab_ == 0 ? installedListKey() : std::string();
  if (tab_ == 0 && listKey == shownListKey_) {
    if (auto* split = qobject_cast<QSplitter*>(content_)) {
      const auto selection = tk::resolveSelection(selected_, model_.lab().extensions());
      // "Select an Extension" shows nothing of the registry: it stays.
      if (detailEmpty_ && !selection.module && !selection.entry) return;
      QWidget* old = split->widget(1);
      split->replaceWidget(1, makeDetail());
      delete old;
      return;
    }
  }
  shownListKey_ = listKey;
  switch (tk::extensionsTab(tab_)) {
    case tk::ExtensionsTab::installed: next = makeInstalled(); break;
    case tk::ExtensionsTab::available: next = makeAvailable(); break;
    case tk::ExtensionsTab::updates:
      next = new EmptyState("arrow.down.circle", qstr(tk::noUpdateSourceTitle),
                            qstr(tk::noUpdateSourceMessage), this);
      next->setObjectName(QStringLiteral("noUpdateSource"));
      break;
  }
  replaceContent(body_, content_, next);
}

std::string ExtensionsView::installedListKey() const {
  std::string key = selected_.value_or("") + '\n';
  for (const auto& entry : model_.lab().extensions().entries()) {
    const auto texts = tk::rowTexts(entry);
    key += tk::extensionKey(entry) + '\t' + texts.title + '\t' + texts.subtitle + '\t' +
           (texts.failed ? "F" : "-") + (texts.switchEnabled ? "S" : "-") + (entry.enabled ? "E" : "-") + '\n';
  }
  return key;
}

QWidget* ExtensionsView::makeInstalled() {
  using namespace extensions_view;
  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setChildrenCollapsible(false);
  auto* list = new QTreeWidget(split);
  list->setObjectName(QStringLiteral("extensionList"));
  list->setAccessibleName(QStringLiteral("Extensions"));
  list->setHeaderHidden(true);
  list->setRootIsDecorated(false);
  list->setIndentation(8);
  list->setMinimumWidth(240);
  list->setMaximumWidth(360);
  const auto sectionItem = [list](const QString& title) {
    auto* item = new QTreeWidgetItem(list, {title});
    item->setFlags(Qt::ItemIsEnabled);
    item->setFont(0, ui::font(TextStyle::captionSemibold));
    item->setForeground(0, colour(Colour::secondaryLabel));
    item->setExpanded(true);
    return item;
  };
  QTreeWidgetItem* current = nullptr;
  QTreeWidgetItem* modules = sectionItem(QStringLiteral("Built-in Modules"));
  for (const OfficialModule* m : tk::builtInModules()) {
    auto* item = new QTreeWidgetItem(modules);
    const QString key = qstr(tk::moduleKey(*m));
    item->setData(0, keyRole, key);
    list->setItemWidget(item, 0,
                        twoLines(qstr(m->name), qstr(tk::availabilityText(*m)), Colour::secondaryLabel, list));
    if (selected_ && key == qstr(*selected_)) current = item;
  }
  QTreeWidgetItem* installed = sectionItem(QStringLiteral("Installed Extensions"));
  const auto& entries = model_.lab().extensions().entries();
  if (entries.empty()) {
    auto* none = new QTreeWidgetItem(installed, {QStringLiteral("None")});
    none->setFlags(Qt::ItemIsEnabled);
    none->setForeground(0, colour(Colour::secondaryLabel));
  }
  for (const auto& entry : entries) {
    const auto texts = tk::rowTexts(entry);
    auto* item = new QTreeWidgetItem(installed);
    const QString key = qstr(tk::extensionKey(entry));
    item->setData(0, keyRole, key);
    auto* row = new QWidget(list);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 4, 0);
    line->addWidget(twoLines(qstr(texts.title), qstr(texts.subtitle),
                             texts.failed ? Colour::red : Colour::secondaryLabel, row),
                    1);
    auto* toggle = new QCheckBox(row);
    toggle->setObjectName(QStringLiteral("switch:") + qstr(entry.id));
    toggle->setAccessibleName(QStringLiteral("Enabled"));
    toggle->setChecked(entry.enabled);
    toggle->setEnabled(texts.switchEnabled);
    connect(toggle, &QCheckBox::toggled, this,
            [this, id = entry.id](bool on) { tk::setExtensionEnabled(model_.lab(), id, on); });
    line->addWidget(toggle);
    list->setItemWidget(item, 0, row);
    if (selected_ && key == qstr(*selected_)) current = item;
  }
  list->expandAll();
  if (current) list->setCurrentItem(current);
  connect(list, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    const QString key = item ? item->data(0, keyRole).toString() : QString();
    if (key.isEmpty()) return;
    selected_ = key.toStdString();
    model_.lab().keepShownRow(std::string(extensions_view::shownRowsKey), *selected_);
    shownListKey_ = installedListKey();
    // The list stays; only the detail beside it is made again.
    if (auto* split = qobject_cast<QSplitter*>(content_)) {
      QWidget* old = split->widget(1);
      split->replaceWidget(1, makeDetail());
      delete old;
    }
  });
  split->addWidget(list);
  split->addWidget(makeDetail());
  split->setStretchFactor(1, 1);
  split->setSizes({280, 600});
  return split;
}

QWidget* ExtensionsView::makeDetail() {
  using namespace extensions_view;
  const auto selection = tk::resolveSelection(selected_, model_.lab().extensions());
  detailEmpty_ = !selection.module && !selection.entry;
  if (detailEmpty_) {
    auto* empty = new EmptyState("puzzlepiece.extension", qstr(tk::selectExtensionTitle),
                                 qstr(tk::selectExtensionMessage), this);
    empty->setObjectName(QStringLiteral("extensionDetail"));
    return empty;
  }
  FormColumn form(this, QStringLiteral("Details"), 16, 10);
  form.scroll->setObjectName(QStringLiteral("extensionDetail"));
  if (selection.module) {
    const OfficialModule& m = *selection.module;
    auto* section = new DetailSection(qstr(m.name), form.inner);
    section->addWidget(new PlainLabel(qstr(m.summary), section));
    std::vector<device_texts::Fact> rows = facts({{"Kind", tk::kindsLine(m.kinds)},
                                                  {"Developer", "Pollwick (built in)"}});
    if (m.availability.kind == OfficialModule::Availability::Case::builtIn) {
      rows.push_back({"Status", std::string(title(m.availability.status)), {}});
    }
    rows.push_back({"Compatibility", "Ships with this version of Pollwick", {}});
    section->addFacts(rows);
    auto* detail = new PlainLabel(qstr(m.detail), section);
    detail->setWordWrap(true);
    setTextColour(detail, Colour::secondaryLabel);
    section->addWidget(detail);
    form.add(section);
    auto* permissions = new DetailSection(QStringLiteral("Permissions"), form.inner);
    permissions->addWidget(new PlainLabel(qstr(permissionLines(m.permissions)), permissions));
    form.add(permissions);
    return form.finish();
  }

  const ExtensionRegistry::Entry entry = *selection.entry;
  if (entry.loaded) {
    const ExtensionManifest& m = entry.loaded->manifest;
    auto* section = new DetailSection(qstr(m.name), form.inner);
    section->addWidget(new PlainLabel(qstr(m.summary), section));
    section->addFacts(facts({{"Identifier", m.identifier},
                             {"Version", m.version},
                             {"Kind", tk::kindsLine(m.kinds)},
                             {"Compatibility", tk::compatibilityText(m)},
                             {"Signature", std::string(entry.loaded->signature.title())}}));
    if (entry.loaded->signature.kind == SignatureState::Case::untrustedKey) {
      auto* trustRow = new QWidget(section);
      auto* line = new QHBoxLayout(trustRow);
      line->setContentsMargins(0, 0, 0, 0);
      auto* print = new PlainLabel(qstr(entry.loaded->signature.text), trustRow);
      print->setFont(monospacedFont(TextStyle::callout));
      setTextColour(print, Colour::secondaryLabel);
      print->setTextInteractionFlags(Qt::TextSelectableByMouse);
      auto* trust = new QPushButton(QStringLiteral("Trust Key…"), trustRow);
      trust->setObjectName(QStringLiteral("trustKey"));
      connect(trust, &QPushButton::clicked, this, [this, entry] {
        tk::trustShownKey(model_.lab(), entry, entry.loaded->signature.text);
      });
      line->addWidget(print, 1);
      line->addWidget(trust);
      section->addWidget(trustRow);
    }
    section->addFacts(facts({{"Content Digest", tk::digestText(entry.loaded->contentDigest)},
                             {"Location", entry.folder.string()}}));
    form.add(section);
    auto* developer = new DetailSection(QStringLiteral("Developer"), form.inner);
    auto developerRows = facts({{"Publisher", m.publisher.name}});
    if (m.publisher.url) developerRows.push_back({"Website", *m.publisher.url, {}});
    developer->addFacts(developerRows);
    form.add(developer);
    auto* permissions = new DetailSection(QStringLiteral("Permissions"), form.inner);
    permissions->addWidget(new PlainLabel(qstr(permissionLines(m.permissions)), permissions));
    form.add(permissions);
    auto* contents = new DetailSection(QStringLiteral("Contents"), form.inner);
    contents->addFacts(facts({{"Profiles", std::to_string(entry.loaded->profiles.size())},
                              {"Decoders", std::to_string(entry.loaded->decoders.size())}}));
    auto* note = new PlainLabel(qstr(tk::contentsNote), contents);
    note->setWordWrap(true);
    note->setFont(ui::font(TextStyle::caption));
    setTextColour(note, Colour::secondaryLabel);
    contents->addWidget(note);
    form.add(contents);
    if (!m.releases.empty()) {
      auto* history = new DetailSection(QStringLiteral("Version History"), form.inner);
      for (const auto& r : m.releases) {
        history->addWidget(twoLines(qstr(r.version + " · " + r.date), qstr(r.notes), Colour::secondaryLabel, history));
      }
      form.add(history);
    }
  }
  auto* diagnostics = new DetailSection(QStringLiteral("Diagnostics"), form.inner);
  diagnostics->addFacts(
      facts({{"State", std::string(tk::stateText(entry))},
             {"Last Loaded", entry.lastLoaded ? dateTimeText(*entry.lastLoaded, QLocale()).toStdString() : "—"}}));
  if (entry.error) {
    auto* error = new PlainLabel(qstr(*entry.error), diagnostics);
    error->setObjectName(QStringLiteral("loadError"));
    error->setWordWrap(true);
    error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextColour(error, Colour::red);
    diagnostics->addWidget(error);
  }
  auto* uninstallButton = new QPushButton(QStringLiteral("Uninstall…"), diagnostics);
  uninstallButton->setObjectName(QStringLiteral("uninstall"));
  connect(uninstallButton, &QPushButton::clicked, this, [this, id = entry.id] { uninstall(id); });
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addWidget(uninstallButton);
  buttonRow->addStretch(1);
  diagnostics->content()->addLayout(buttonRow);
  form.add(diagnostics);
  return form.finish();
}

QWidget* ExtensionsView::makeAvailable() {
  const auto catalog = OfficialModule::catalog();
  auto* table = new QTableWidget(static_cast<int>(catalog.size()), 3, this);
  table->setObjectName(QStringLiteral("availableTable"));
  table->setAccessibleName(QStringLiteral("Available modules"));
  table->setHorizontalHeaderLabels({QStringLiteral("Extension"), QStringLiteral("Kind"), QStringLiteral("Availability")});
  table->setSelectionMode(QAbstractItemView::NoSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->verticalHeader()->hide();
  table->setWordWrap(true);
  for (int r = 0; r < static_cast<int>(catalog.size()); ++r) {
    const OfficialModule& m = catalog[static_cast<std::size_t>(r)];
    table->setCellWidget(r, 0, extensions_view::twoLines(qstr(m.name), qstr(m.summary), Colour::secondaryLabel, table));
    auto* kind = new QTableWidgetItem(qstr(tk::kindsLine(m.kinds)));
    kind->setForeground(colour(Colour::secondaryLabel));
    table->setItem(r, 1, kind);
    const bool builtIn = m.availability.kind == OfficialModule::Availability::Case::builtIn;
    auto* availability = new QTableWidgetItem(qstr(tk::availabilityText(m)));
    availability->setForeground(colour(builtIn ? Colour::green : Colour::secondaryLabel));
    table->setItem(r, 2, availability);
  }
  table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  table->setColumnWidth(1, 200);
  table->setColumnWidth(2, 240);
  table->resizeRowsToContents();
  return table;
}

void ExtensionsView::importPackage() {
  dialogs_.chooseFolder(this, FolderRequest{QStringLiteral("Import Local Extension"), QStringLiteral("Import")},
                        [view = QPointer<ExtensionsView>(this)](std::optional<std::filesystem::path> folder) {
                          if (view && folder) view->model_.lab().installExtension(*folder);
                        });
}

void ExtensionsView::uninstall(const std::string& id) {
  Question question;
  question.text = QStringLiteral("Uninstall extension?");
  question.confirm = QStringLiteral("Move to Trash");
  question.cancel = QStringLiteral("Cancel");
  question.destructive = true;
  dialogs_.ask(this, question, [view = QPointer<ExtensionsView>(this), id](bool confirmed) {
    if (view && confirmed) view->model_.lab().uninstallExtension(id);
  });
}

}  // namespace pollwick::ui
