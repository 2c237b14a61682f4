#include "pollwick/ui_profiles/profiles_view.hpp"

#include <utility>
#include <vector>

#include <QApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QMimeDatabase>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include "pollwick/app_profiles/profile_texts.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/ui_kit/dialogs.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/failure_banner.hpp"
#include "pollwick/ui_kit/file_folders.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/save_panel.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"
#include "pollwick/ui_profiles/profile_editor.hpp"

namespace pollwick::ui {

namespace profiles_view {

enum class RowKind { header, none, profile };
constexpr int kindRole = Qt::UserRole + 1;
constexpr int idRole = Qt::UserRole + 2;
constexpr int summaryRole = Qt::UserRole + 3;
constexpr int biometricRole = Qt::UserRole + 4;
constexpr int rowHeight = 36;
constexpr int headerHeight = 24;

RowKind kindOf(const QModelIndex& index) { return static_cast<RowKind>(index.data(kindRole).toInt()); }

// A profile's row: its name (and the biometric mark) over the summary line
// in monospaced caption type; section headers and "None yet" as captions.
class ProfileRowDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {option.rect.width(), kindOf(index) == RowKind::profile ? rowHeight : headerHeight};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem o = option;
    initStyleOption(&o, index);
    const RowKind kind = kindOf(index);
    const QPalette& palette = o.palette;
    const QRect area = o.rect.adjusted(10, 0, -8, 0);
    painter->save();
    if (kind != RowKind::profile) {
      painter->setFont(kind == RowKind::header ? ui::font(TextStyle::captionSemibold) : ui::font(TextStyle::callout));
      painter->setPen(colour(Colour::secondaryLabel, palette));
      painter->drawText(area, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine,
                        painter->fontMetrics().elidedText(o.text, Qt::ElideRight, area.width()));
      painter->restore();
      return;
    }
    const bool selected = (o.state & QStyle::State_Selected) != 0;
    if (selected) painter->fillRect(o.rect, palette.brush(QPalette::Highlight));
    const QColor primary = selected ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::Text);
    const QColor secondary = selected ? primary : colour(Colour::secondaryLabel, palette);
    const QFont nameFont = ui::font(TextStyle::body);
    const QFont summaryFont = monospacedFont(TextStyle::caption);
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics summaryMetrics(summaryFont);
    const int top = area.top() + (area.height() - nameMetrics.height() - 1 - summaryMetrics.height()) / 2;
    const bool biometric = index.data(biometricRole).toBool();
    const int markSize = 10;
    const int nameWidth = area.width() - (biometric ? markSize + 4 : 0);
    const QString name = nameMetrics.elidedText(o.text, Qt::ElideRight, nameWidth);
    painter->setFont(nameFont);
    painter->setPen(primary);
    const QRect nameRect(area.left(), top, nameWidth, nameMetrics.height());
    painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name);
    if (biometric) {
      const int x = area.left() + nameMetrics.horizontalAdvance(name) + 4;
      painter->drawPixmap(QRect(x, top + (nameMetrics.height() - markSize) / 2, markSize, markSize),
                          symbolPixmap("hand.raised.fill", markSize, secondary, painter->device()->devicePixelRatioF()));
    }
    painter->setFont(summaryFont);
    painter->setPen(secondary);
    const QRect summaryRect(area.left(), top + nameMetrics.height() + 1, area.width(), summaryMetrics.height());
    painter->drawText(summaryRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      summaryMetrics.elidedText(index.data(summaryRole).toString(), Qt::ElideRight, area.width()));
    painter->restore();
  }
};

void addText(QListWidget* list, RowKind kind, const QString& text, const QString& objectName = {}) {
  auto* item = new QListWidgetItem(text, list);
  item->setData(kindRole, static_cast<int>(kind));
  item->setFlags(Qt::ItemIsEnabled);
  if (!objectName.isEmpty()) item->setData(Qt::AccessibleDescriptionRole, objectName);
}

void addProfile(QListWidget* list, const DeviceProfile& profile) {
  auto* item = new QListWidgetItem(qstr(profile.name), list);
  item->setData(kindRole, static_cast<int>(RowKind::profile));
  item->setData(idRole, qstr(profile.id.text()));
  item->setData(summaryRole, qstr(profile_texts::profileSummary(profile)));
  item->setData(biometricRole, profile.safety.isBiometricDevice);
  item->setToolTip(plainToolTipText(item->text()));
  if (profile.safety.isBiometricDevice) item->setData(Qt::AccessibleDescriptionRole, QStringLiteral("Biometric"));
}

QToolButton* barButton(std::string_view symbol, const QString& help, const QString& objectName, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(objectName);
  button->setIcon(symbolIcon(symbol));
  button->setAutoRaise(true);
  button->setAccessibleName(help);
  plainToolTip(button, help);
  return button;
}

}  // namespace profiles_view

using namespace profiles_view;

ProfilesView::ProfilesView(AppModel& model, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), model_(model), dialogs_(dialogs), list_(new QListWidget(this)), new_(nullptr),
      newMenu_(nullptr), import_(nullptr), export_(nullptr), delete_(nullptr), detailLayout_(new QVBoxLayout) {
  setObjectName(QStringLiteral("profilesView"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setChildrenCollapsible(false);
  layout->addWidget(split);

  auto* sidebar = new QWidget(split);
  sidebar->setObjectName(QStringLiteral("profilesSidebar"));
  sidebar->setMinimumWidth(220);
  sidebar->setMaximumWidth(340);
  auto* column = new QVBoxLayout(sidebar);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  list_->setObjectName(QStringLiteral("profileList"));
  list_->setAccessibleName(QStringLiteral("Profiles"));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setUniformItemSizes(false);
  list_->setItemDelegate(new ProfileRowDelegate(list_));
  importFailure_ = new FailureBanner(sidebar);
  importFailure_->setObjectName(QStringLiteral("importFailure"));
  column->addWidget(importFailure_);
  column->addWidget(list_, 1);
  column->addWidget(horizontalDivider(sidebar));
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(6, 6, 6, 6);
  bar->setSpacing(4);
  new_ = barButton("plus", QStringLiteral("New profile"), QStringLiteral("newProfile"), sidebar);
  newMenu_ = new QMenu(new_);
  newMenu_->setObjectName(QStringLiteral("newProfileMenu"));
  new_->setMenu(newMenu_);
  new_->setPopupMode(QToolButton::InstantPopup);
  new_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
  import_ = barButton("square.and.arrow.down", QStringLiteral("Import profile\u2026"), QStringLiteral("importProfile"),
                      sidebar);
  export_ = barButton("square.and.arrow.up", QStringLiteral("Export profile to share it\u2026"),
                      QStringLiteral("exportProfile"), sidebar);
  delete_ = barButton("minus", QStringLiteral("Delete profile (moves the file to the Trash)"),
                      QStringLiteral("deleteProfile"), sidebar);
  bar->addWidget(new_);
  bar->addWidget(import_);
  bar->addWidget(export_);
  bar->addStretch(1);
  bar->addWidget(delete_);
  column->addLayout(bar);
  split->addWidget(sidebar);

  auto* detail = new QWidget(split);
  detail->setObjectName(QStringLiteral("profileDetail"));
  detail->setLayout(detailLayout_);
  detailLayout_->setContentsMargins(0, 0, 0, 0);
  split->addWidget(detail);
  split->setStretchFactor(0, 0);
  split->setStretchFactor(1, 1);
  split->setSizes({260, 640});

  connect(newMenu_, &QMenu::aboutToShow, this, [this] { fillNewMenu(); });
  connect(import_, &QToolButton::clicked, this, [this] { importProfile(); });
  connect(export_, &QToolButton::clicked, this, [this] { exportProfile(); });
  connect(delete_, &QToolButton::clicked, this, [this] { deleteProfile(); });
  connect(list_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
    if (filling_ || item == nullptr || kindOf(list_->indexFromItem(item)) != RowKind::profile) return;
    // The list stays as it is (it is in the middle of its own signal): only
    // the bar and the detail follow.
    selectedID_ = UUID::parse(item->data(idRole).toString().toStdString());
    model_.lab().shownProfileID.set(selectedID_);
    refreshDetail();
  });
  Lab& lab = model_.lab();
  // The library opens on the profile it showed last, or was asked to show.
  selectedID_ = lab.shownProfileID();
  watch(this, {&lab.profiles, &lab.extensionsRevision}, [this] { refresh(); });
  watch(this, {&lab.shownProfileID}, [this] {
    if (model_.lab().shownProfileID() != selectedID_) select(model_.lab().shownProfileID());
  });
  fillNewMenu();
  refresh();
}

void ProfilesView::select(const std::optional<UUID>& id) {
  selectedID_ = id;
  model_.lab().shownProfileID.set(id);
  refresh();
}

void ProfilesView::refresh() {
  fillList();
  refreshDetail();
}

void ProfilesView::refreshDetail() {
  const Lab& lab = model_.lab();
  export_->setEnabled(selectedID_.has_value());
  const DeviceProfile* shown = lab.profile(selectedID_);
  delete_->setEnabled(shown != nullptr && lab.isUserProfile(*shown) && shown->id == *selectedID_);
  showDetail();
}

void ProfilesView::fillList() {
  const Lab& lab = model_.lab();
  filling_ = true;
  const int scrolled = list_->verticalScrollBar()->value();
  list_->setUpdatesEnabled(false);
  list_->clear();
  addText(list_, RowKind::header, QStringLiteral("My Profiles"));
  if (lab.profiles().empty()) addText(list_, RowKind::none, QStringLiteral("None yet"));
  for (const DeviceProfile& p : lab.profiles()) addProfile(list_, p);
  addText(list_, RowKind::header, QStringLiteral("Built-in References (read-only)"));
  for (const DeviceProfile& p : lab.builtInProfiles()) addProfile(list_, p);
  const std::vector<const DeviceProfile*> extensions = lab.extensionProfiles();
  if (!extensions.empty()) {
    addText(list_, RowKind::header, QStringLiteral("From Extensions (read-only)"));
    for (const DeviceProfile* p : extensions) addProfile(list_, *p);
  }
  // One selection value: the first row with the id.
  if (selectedID_) {
    const QString id = qstr(selectedID_->text());
    for (int row = 0; row < list_->count(); ++row) {
      if (list_->item(row)->data(idRole).toString() == id) {
        list_->setCurrentRow(row);
        break;
      }
    }
  }
  list_->verticalScrollBar()->setValue(scrolled);
  list_->setUpdatesEnabled(true);
  filling_ = false;
}

void ProfilesView::fillNewMenu() {
  newMenu_->clear();
  newMenu_->addSection(QStringLiteral("From Connected Device"));
  const auto& devices = model_.devices();
  if (devices.empty()) newMenu_->addAction(QStringLiteral("No USB devices connected"))->setEnabled(false);
  // Each button keeps the device as it was when the menu was built.
  for (const USBDevice& device : devices) {
    newMenu_->addAction(menuText(qstr(device.captureLabel())), this, [this, device] { makeProfileFromDevice(device); });
  }
  newMenu_->addSeparator();
  newMenu_->addAction(QStringLiteral("Empty Profile"), this, [this] { makeEmptyProfile(); });
}

void ProfilesView::showDetail() {
  const Lab& lab = model_.lab();
  const DeviceProfile* profile = lab.profile(selectedID_);
  // The editor lives as long as the stored profile's id and revision (and
  // whether it is the library's: an imported copy of a built-in keeps both).
  const std::string key =
      profile ? profile_texts::editorIdentity(*profile) + (lab.isUserProfile(*profile) ? "" : "-read-only") : "";
  if (key == detailKey_ && detail_ != nullptr) return;
  detailKey_ = key;
  if (detail_) {
    detailLayout_->removeWidget(detail_);
    detail_->hide();
    detail_->deleteLater();
  }
  editor_ = nullptr;
  if (profile) {
    editor_ = new ProfileEditor(model_, *profile, lab.isUserProfile(*profile), this, &dialogs_);
    detail_ = editor_;
  } else {
    auto* empty = new EmptyState(
        "books.vertical", QStringLiteral("No Profile Selected"),
        QStringLiteral("A profile describes one device model: interfaces, endpoints, the commands known for it and how "
                       "safe each one is. Create one from a connected device to start from what the device reports."),
        this);
    empty->setObjectName(QStringLiteral("noProfileSelected"));
    detail_ = empty;
  }
  detailLayout_->addWidget(detail_);
}

void ProfilesView::makeEmptyProfile() {
  DeviceProfile profile = profile_texts::emptyProfile(UUID::random(), Date::now());
  const UUID id = profile.id;
  model_.lab().saveProfile(std::move(profile), "Created");
  select(id);
}

void ProfilesView::makeProfileFromDevice(const USBDevice& device) {
  QPointer<ProfilesView> page = this;
  // Saved when drafted, whatever the page does meanwhile; selected only while
  // the page lives.
  model_.lab().makeProfile(device, [weak = model_.lab().weak_from_this(), page](DeviceProfile profile) {
    const auto lab = weak.lock();
    if (!lab) return;
    const UUID id = profile.id;
    lab->saveProfile(std::move(profile), "Created");
    if (page) page->select(id);
  });
}

void ProfilesView::importProfile() {
  const QString filter = QStringLiteral("Device profiles (*.%1 *.json)").arg(qstr(DeviceProfile::fileExtension));
  QPointer<ProfilesView> page = this;
  dialogs_.chooseOpen(this, FileKind::other, filter, [page](std::optional<std::filesystem::path> chosen) {
    if (!page || !chosen) return;
    // A file that doesn't read is the Lab's console line, and said here; the
    // library stays.
    const auto failure = page->model_.lab().importProfileFile(*chosen);
    page->importFailure_->showFailure(failure ? qstr(*failure) : QString());
  });
}

void ProfilesView::exportProfile() {
  const DeviceProfile* profile = model_.lab().profile(selectedID_);
  if (profile == nullptr) return;
  Bytes data;
  try {
    data = profile->encoded();
  } catch (const std::exception&) {
    return;  // nothing to offer; the export ends silently
  }
  const QMimeType json = QMimeDatabase().mimeTypeForName(QStringLiteral("application/json"));
  saveDataWithPanel(dialogs_, this, std::move(data), qstr(profile_texts::exportFileName(*profile)), json);
}

void ProfilesView::deleteProfile() {
  if (!selectedID_) return;
  model_.lab().deleteProfile(*selectedID_);
  select(std::nullopt);
}

}  // namespace pollwick::ui
