#include "pollwick/ui_discovery/discovery_sidebar.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include <QContextMenuEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QAbstractListModel>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "pollwick/app_discovery/discovery_sidebar.hpp"
#include "pollwick/app_discovery/discovery_texts.hpp"
#include "pollwick/app_discovery/observation_form.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/core/visible_text.hpp"
#include "pollwick/ui_discovery/capture_editor.hpp"
#include "pollwick/ui_discovery/observation_sheet.hpp"
#include "pollwick/ui_kit/detail_section.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"

namespace pollwick::ui {

namespace st = discovery_pane::sidebar_texts;
using Sidebar = DiscoverySidebar;

namespace {

QString one(std::string_view text) { return qstr(visibleText(text)); }

// A user's text through the application's translations, as typed when they
// have no entry for it; on one line.
QString localised(const std::string& text) {
  const QString typed = QString::fromUtf8(text.c_str());
  const QString translated = QCoreApplication::translate("DiscoverySidebar", text.c_str());
  return translated == typed ? one(text) : one(translated.toStdString());
}

// What a row shows: up to four lines, drawn by the delegate.
struct Lines {
  QString first, second, third, fourth;
};

constexpr int padding = 6;
constexpr int plusSize = 16;

class SidebarDelegate : public QStyledItemDelegate {
 public:

  explicit SidebarDelegate(QObject* parent) : QStyledItemDelegate(parent) {
    // Looked up once: a font's metrics cost more than the rest of a row's size.
    for (std::size_t i = 0; i < heights_.size(); ++i) heights_[i] = QFontMetrics(ui::font(styles[i])).height();
  }

  // The room a wrapped hint takes in the list's width less the row's padding.
  QRect hintRect(const QString& text) const {
    const auto* view = qobject_cast<const QAbstractItemView*>(parent());
    const int width = std::max(40, (view != nullptr ? view->viewport()->width() : 200) - 2 * padding - 4);
    return QFontMetrics(ui::font(TextStyle::caption)).boundingRect(QRect(0, 0, width, 10000),
                                                                   Qt::AlignLeft | Qt::TextWordWrap, text);
  }

  int lineHeight(TextStyle style) const {
    for (std::size_t i = 0; i < heights_.size(); ++i) {
      if (styles[i] == style) return heights_[i];
    }
    return QFontMetrics(ui::font(style)).height();
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
    const int kind = index.data(Sidebar::kindRole).toInt();
    const QStringList lines = index.data(Sidebar::detailRole).toStringList();
    int h = 2 * 4;
    switch (kind) {
      case Sidebar::hint: h += hintRect(lines.value(0)).height(); break;
      case Sidebar::header: h += lineHeight(TextStyle::captionSemibold) + 6; break;
      case Sidebar::summary:
        h += lineHeight(TextStyle::headline) + lineHeight(TextStyle::caption) * static_cast<int>(lines.size() - 1);
        break;
      case Sidebar::captureRow:
        h += lineHeight(TextStyle::callout) + lineHeight(TextStyle::caption) * static_cast<int>(lines.size() - 1) + 4;
        break;
      default: h += lineHeight(TextStyle::body) + lineHeight(TextStyle::caption) * static_cast<int>(lines.size() - 1);
    }
    // No wider than the list, whatever width the row was last laid out at.
    return {0, h};
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    p->save();
    const int kind = index.data(Sidebar::kindRole).toInt();
    const QStringList lines = index.data(Sidebar::detailRole).toStringList();
    QRect r = option.rect.adjusted(padding + 4, 4, -padding, -4);
    if (index.data(Sidebar::highlightRole).toBool()) {
      QColor accent = colour(Colour::accent);
      accent.setAlphaF(0.15);
      p->fillRect(option.rect, accent);
    } else if (option.state & QStyle::State_MouseOver && kind != Sidebar::header && kind != Sidebar::summary &&
               kind != Sidebar::hint) {
      QColor hover = colour(Colour::separator);
      hover.setAlphaF(0.25);
      p->fillRect(option.rect, hover);
    }
    const auto draw = [&](const QString& text, TextStyle style, Colour c, bool mono, int left = 0) {
      const QFont f = mono ? monospacedFont(style) : ui::font(style);
      p->setFont(f);
      p->setPen(colour(c));
      const QFontMetrics fm(f);
      // Drawn with room for an underscore's ink below the descent.
      const QRect line(r.left() + left, r.top(), r.width() - left, inkLineHeight(fm));
      p->drawText(line, Qt::AlignLeft | Qt::AlignTop, fm.elidedText(text, Qt::ElideRight, line.width()));
      r.setTop(r.top() + fm.height());
    };
    switch (kind) {
      case Sidebar::header: {
        r.setTop(r.top() + 6);
        const QRect plus(r.right() - plusSize, r.top(), plusSize, plusSize);
        if (index.data(Sidebar::extraRole).toBool()) {
          const bool enabled = index.data(Sidebar::loadedRole).toBool();
          p->drawPixmap(plus, symbolPixmap("plus", plusSize,
                                           colour(enabled ? Colour::secondaryLabel : Colour::tertiaryLabel),
                                           p->device()->devicePixelRatioF()));
        }
        draw(lines.value(0), TextStyle::captionSemibold, Colour::secondaryLabel, false);
        break;
      }
      case Sidebar::summary:
        draw(lines.value(0), TextStyle::headline, Colour::label, false);
        for (int i = 1; i < lines.size(); ++i) {
          draw(lines[i], TextStyle::caption, i == lines.size() - 1 ? Colour::tertiaryLabel : Colour::secondaryLabel,
               i == 1);
        }
        break;
      case Sidebar::hint: {
        // A hint wraps at its words to the list's width.
        p->setFont(ui::font(TextStyle::caption));
        p->setPen(colour(Colour::secondaryLabel));
        p->drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, lines.value(0));
        break;
      }
      case Sidebar::captureRow: {
        // Symbol, label, role badge, "Synthetic", and the warning at the end.
        const QStringList extra = index.data(Sidebar::extraRole).toStringList();  // symbol, badge, synthetic
        const QRect symbol(r.left(), r.top() + 2, 14, 14);
        p->drawPixmap(symbol, symbolPixmap(extra.value(0).toStdString(), 14, colour(Colour::secondaryLabel),
                                           p->device()->devicePixelRatioF()));
        int x = r.left() + 19;
        QFont labelFont = ui::font(TextStyle::callout);
        labelFont.setWeight(QFont::Medium);
        const QFontMetrics lfm(labelFont);
        const bool loaded = index.data(Sidebar::loadedRole).toBool();
        const int right = r.right() - (loaded ? 0 : 18);
        const QString label = lfm.elidedText(lines.value(0), Qt::ElideRight, std::max(20, (right - x) / 2));
        p->setFont(labelFont);
        p->setPen(colour(Colour::label));
        p->drawText(QRect(x, r.top(), lfm.horizontalAdvance(label) + 1, inkLineHeight(lfm)), Qt::AlignTop, label);
        x += lfm.horizontalAdvance(label) + 5;
        const QFont small = ui::font(TextStyle::caption);
        const QFontMetrics sfm(small);
        p->setFont(small);
        const QString badge = extra.value(1);
        const QRect badgeRect(x, r.top() + (lfm.height() - sfm.height()) / 2, sfm.horizontalAdvance(badge) + 8,
                              sfm.height());
        if (badgeRect.right() < right) {
          QColor outline = colour(Colour::secondaryLabel);
          outline.setAlphaF(0.5);
          p->setPen(QPen(outline, 1));
          p->setRenderHint(QPainter::Antialiasing);
          p->drawRoundedRect(QRectF(badgeRect).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
          p->setPen(colour(Colour::secondaryLabel));
          p->drawText(badgeRect, Qt::AlignCenter, badge);
          x = badgeRect.right() + 5;
        }
        if (!extra.value(2).isEmpty()) {
          QFont bold = small;
          bold.setWeight(QFont::DemiBold);
          p->setFont(bold);
          p->setPen(colour(Colour::purple));
          p->drawText(QRect(x, badgeRect.top(), std::max(0, right - x), sfm.height()), Qt::AlignVCenter,
                      extra.value(2));
        }
        if (!loaded) {
          p->drawPixmap(QRect(r.right() - 14, r.top() + 2, 14, 14),
                        symbolPixmap("exclamationmark.triangle", 14, colour(Colour::orange),
                                     p->device()->devicePixelRatioF()));
        }
        r.setTop(r.top() + lfm.height() + 2);
        for (int i = 1; i < lines.size(); ++i) {
          const bool detail = i == lines.size() - 1;
          draw(lines[i], TextStyle::caption, detail ? Colour::secondaryLabel : Colour::label, detail);
        }
        break;
      }
      case Sidebar::eventRow: {
        const QString symbol = index.data(Sidebar::extraRole).toString();
        p->drawPixmap(QRect(r.left(), r.top() + 2, 14, 14),
                      symbolPixmap(symbol.toStdString(), 14, colour(Colour::purple), p->device()->devicePixelRatioF()));
        draw(lines.value(0), TextStyle::body, Colour::label, false, 20);
        draw(lines.value(1), TextStyle::caption, Colour::secondaryLabel, true, 20);
        break;
      }
      case Sidebar::pinnedRow:
        draw(lines.value(0), TextStyle::callout, Colour::label, true);
        draw(lines.value(1), TextStyle::caption, Colour::secondaryLabel, true);
        break;
      default: break;
    }
    p->restore();
  }

 private:
  static constexpr TextStyle styles[] = {TextStyle::captionSemibold, TextStyle::headline, TextStyle::caption,
                                         TextStyle::callout, TextStyle::body};
  std::array<int, std::size(styles)> heights_{};
};

}  // namespace

namespace discovery_sidebar_detail {

// One row of the list, as the delegate and the actions read it.
struct SidebarRow {
  int kind = 0;
  QStringList lines;
  QString id;
  QString section;
  bool loaded = false;
  bool highlight = false;
  QVariant extra;
  QString toolTip;

  void setData(int role, const QVariant& value) {
    switch (role) {
      case Sidebar::loadedRole: loaded = value.toBool(); break;
      case Sidebar::highlightRole: highlight = value.toBool(); break;
      case Sidebar::sectionRole: section = value.toString(); break;
      case Sidebar::extraRole: extra = value; break;
      default: break;
    }
  }
  void setToolTip(const QString& text) { toolTip = text; }
};

SidebarRow* addRow(std::vector<SidebarRow>& rows, Sidebar::RowKind kind, const QStringList& lines,
                   const QString& id = {}) {
  rows.push_back(SidebarRow{static_cast<int>(kind), lines, id, {}, false, false, {}, {}});
  return &rows.back();
}

}  // namespace discovery_sidebar_detail

using namespace discovery_sidebar_detail;

// The list's rows, replaced whole by each rebuild (one model reset).
class DiscoverySidebar::Rows final : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  void reset(std::vector<SidebarRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
  }
  const SidebarRow* row(int r) const {
    return r >= 0 && static_cast<std::size_t>(r) < rows_.size() ? &rows_[static_cast<std::size_t>(r)] : nullptr;
  }
  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    const SidebarRow* r = row(index.row());
    if (!r) return Qt::NoItemFlags;
    const bool choosable = r->kind == captureRow || r->kind == eventRow || r->kind == pinnedRow;
    return choosable ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    const SidebarRow* r = row(index.row());
    if (!r) return {};
    switch (role) {
      // The lines joined are what assistive tools read.
      case Qt::DisplayRole:
      case Qt::AccessibleTextRole: return r->lines.join(QStringLiteral(", "));
      case Qt::ToolTipRole: return r->toolTip.isEmpty() ? QVariant() : QVariant(r->toolTip);
      case kindRole: return r->kind;
      case idRole: return r->id;
      case sectionRole: return r->section;
      case loadedRole: return r->loaded;
      case highlightRole: return r->highlight;
      case detailRole: return r->lines;
      case extraRole: return r->extra;
      default: return {};
    }
  }

 private:
  std::vector<SidebarRow> rows_;
};

QWidget* makeBiometricBanner(QWidget* parent) {
  auto* banner = new QWidget(parent);
  banner->setObjectName(QStringLiteral("biometricBanner"));
  auto* row = new QHBoxLayout(banner);
  row->setContentsMargins(10, 0, 10, 5);
  row->setSpacing(6);
  auto* symbol = new QLabel(banner);
  symbol->setPixmap(symbolPixmap("hand.raised", 12, colour(Colour::secondaryLabel), banner->devicePixelRatioF()));
  auto* text = new PlainLabel(qstr(st::biometricBanner), banner);
  text->setFont(ui::font(TextStyle::caption));
  text->setWordWrap(true);
  setTextColour(text, Colour::secondaryLabel);
  row->addWidget(symbol, 0, Qt::AlignTop);
  row->addWidget(text, 1);
  return banner;
}

DiscoverySidebar::DiscoverySidebar(discovery_pane::DiscoveryWorkspace& workspace, QWidget* parent)
    : QWidget(parent), workspace_(workspace) {
  setObjectName(QStringLiteral("discoverySidebar"));
  list_ = new QListView(this);
  rows_ = new Rows(list_);
  list_->setModel(rows_);
  list_->setObjectName(QStringLiteral("discoverySidebarList"));
  list_->setAccessibleName(qstr(discovery_texts::sidebarTitle));
  list_->setItemDelegate(new SidebarDelegate(list_));
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setMouseTracking(true);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // The rows take the list's width and shorten their lines with "…": the
  // list never scrolls sideways.
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setResizeMode(QListView::Adjust);
  list_->setUniformItemSizes(false);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  list_->viewport()->installEventFilter(this);
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    const QModelIndex index = list_->indexAt(at);
    if (!index.isValid()) return;
    if (QMenu* menu = contextMenu(index.row())) {
      menu->setAttribute(Qt::WA_DeleteOnClose);
      menu->popup(list_->viewport()->mapToGlobal(at));
    }
  });
  importMenu_ = new QMenu(this);
  importMenu_->setObjectName(QStringLiteral("sidebarImportMenu"));
  importMenu_->addAction(qstr(discovery_texts::importExperiment), this,
                         [this] { workspace_.importRole.set(SessionCaptureRole::experiment); });
  importMenu_->addAction(qstr(discovery_texts::importBaseline), this,
                         [this] { workspace_.importRole.set(SessionCaptureRole::baseline); });
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(list_);

  Lab& lab = workspace_.lab();
  watch(this, {&lab.discoverySessions, &lab.currentDiscoveryID, &lab.sessions, &workspace_.timelineCapture},
        [this] { rebuild(); });
  rebuild();
}

DiscoverySidebar::~DiscoverySidebar() = default;

CaptureEditor* DiscoverySidebar::captureEditor() const { return editor_.data(); }

ObservationSheet* DiscoverySidebar::eventSheet() const { return eventSheet_.data(); }

int DiscoverySidebar::rowOf(RowKind kind, const UUID& id) const {
  const QString text = qstr(id.text());
  for (int i = 0; i < rows_->rowCount(); ++i) {
    const SidebarRow* row = rows_->row(i);
    if (row->kind == kind && row->id == text) return i;
  }
  return -1;
}

void DiscoverySidebar::rebuild() {
  const int scroll = list_->verticalScrollBar() ? list_->verticalScrollBar()->value() : 0;
  // One redraw once the rows are in.
  list_->setUpdatesEnabled(false);
  const auto done = qScopeGuard([this, scroll] {
    list_->setUpdatesEnabled(true);
    if (list_->verticalScrollBar()) list_->verticalScrollBar()->setValue(scroll);
  });
  std::vector<SidebarRow> rows;
  const auto add = qScopeGuard([this, &rows] { rows_->reset(std::move(rows)); });
  const Lab& lab = workspace_.lab();
  const DiscoverySession* session = discovery_pane::currentSession(lab);
  if (session == nullptr) return;
  const std::optional<UUID> timeline = workspace_.timelineCapture();
  // Room for every row: addRow's pointers stay valid.
  rows.reserve(session->captures.size() + session->events.size() + session->pinned.size() + 8);

  addRow(rows, header, {qstr(st::sessionSection)});
  QStringList summary{one(session->name), one(discovery_pane::deviceLine(*session))};
  if (!session->purpose.empty()) summary << one(session->purpose);
  summary << abbreviatedDateTimeText(session->createdAt, QLocale());
  addRow(rows, Sidebar::summary, summary);

  SidebarRow* captures = addRow(rows, header, {qstr(st::capturesSection)});
  captures->setData(extraRole, true);
  captures->setData(loadedRole, true);
  captures->setData(sectionRole, QStringLiteral("captures"));
  if (session->captures.empty()) addRow(rows, hint, {qstr(st::importHint)});
  for (const SessionCapture& c : session->captures) {
    QStringList lines{one(c.label)};
    if (!c.condition.empty()) lines << localised(c.condition);
    lines << one(discovery_pane::captureDetailText(c));
    SidebarRow* item = addRow(rows, captureRow, lines, qstr(c.id.text()));
    const bool loaded = discovery_pane::isLoaded(lab, c.id);
    item->setData(loadedRole, loaded);
    item->setData(highlightRole, timeline == c.id);
    const QStringList extra{qstr(discovery_pane::roleSymbol(c.role)), qstr(discovery_pane::roleTitle(c.role)),
                            c.provenance == SessionCaptureProvenance::synthetic ? qstr(st::syntheticBadge) : QString()};
    item->setData(extraRole, extra);
    QStringList tips;
    if (c.provenance == SessionCaptureProvenance::synthetic) tips << qstr(st::syntheticHelp);
    if (!loaded) tips << qstr(st::notLoadedHelp);
    item->setToolTip(tips.join(QLatin1Char('\n')));
  }

  SidebarRow* events = addRow(rows, header, {qstr(st::eventsSection)});
  events->setData(extraRole, true);
  events->setData(loadedRole, !session->captures.empty());
  events->setData(sectionRole, QStringLiteral("events"));
  if (session->events.empty()) addRow(rows, hint, {qstr(st::noEvents)});
  // Each event's capture found once per capture, not by a walk per event.
  std::unordered_map<UUID, const SessionCapture*> captureOf;
  for (const SessionCapture& c : session->captures) captureOf.try_emplace(c.id, &c);
  for (std::size_t i : discovery_pane::sortedEventIndices(*session)) {
    const ObservationEvent& e = session->events[i];
    const auto found = captureOf.find(e.captureID);
    const SessionCapture* capture = found == captureOf.end() ? nullptr : found->second;
    SidebarRow* item = addRow(rows, eventRow, {localised(e.label), one(discovery_pane::eventDetailText(e, capture))},
                                   qstr(e.id.text()));
    item->setData(extraRole, qstr(discovery_pane::symbolName(e.kind)));
  }

  if (!session->pinned.empty()) {
    addRow(rows, header, {qstr(st::pinnedSection)});
    for (const EvidenceReference& r : session->pinned) {
      addRow(rows, pinnedRow, {one(discovery_pane::pinnedTitle(r)), one(r.note)}, qstr(r.id.text()));
    }
  }
}

bool DiscoverySidebar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_->viewport() && event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    const QPoint at = mouse->position().toPoint();
    const QModelIndex index = list_->indexAt(at);
    if (!index.isValid()) return false;
    if (index.data(kindRole).toInt() == header && index.data(extraRole).toBool()) {
      // The "+" at the header's trailing edge.
      const QRect rect = list_->visualRect(index);
      if (at.x() < rect.right() - padding - plusSize - 4) return false;
      const QString section = index.data(sectionRole).toString();
      if (section == QStringLiteral("captures")) {
        importMenu_->popup(list_->viewport()->mapToGlobal(QPoint(rect.right() - plusSize, rect.bottom())));
      } else if (index.data(loadedRole).toBool()) {
        addEventAtTimelineCapture();
      }
      return true;
    }
    activateRow(index.row());
    return false;
  }
  return QWidget::eventFilter(watched, event);
}

void DiscoverySidebar::addEventAtTimelineCapture() {
  const DiscoverySession* session = discovery_pane::currentSession(workspace_.lab());
  if (session == nullptr || session->captures.empty()) return;
  workspace_.beginObservation(workspace_.timelineCapture(), 0);
}

void DiscoverySidebar::activateRow(int row) {
  const SidebarRow* item = rows_->row(row);
  if (item == nullptr) return;
  const std::optional<UUID> id = UUID::parse(item->id.toStdString());
  if (!id) return;
  Lab& lab = workspace_.lab();
  const DiscoverySession* session = discovery_pane::currentSession(lab);
  if (session == nullptr) return;
  switch (item->kind) {
    case captureRow: discovery_pane::showCaptureInTimeline(workspace_, *id); break;
    case pinnedRow:
      for (const EvidenceReference& r : session->pinned) {
        if (r.id == *id) {
          const EvidenceReference reference = r;
          lab.openTransferInInspector(reference);
          break;
        }
      }
      break;
    default: break;
  }
}

QMenu* DiscoverySidebar::contextMenu(int row) {
  const SidebarRow* item = rows_->row(row);
  if (item == nullptr) return nullptr;
  const std::optional<UUID> id = UUID::parse(item->id.toStdString());
  const DiscoverySession* session = discovery_pane::currentSession(workspace_.lab());
  if (!id || session == nullptr) return nullptr;
  const UUID sessionID = session->id;
  const UUID target = *id;
  Lab* lab = &workspace_.lab();
  auto* menu = new QMenu(this);
  const bool loaded = item->loaded;
  switch (item->kind) {
    case captureRow: {
      menu->addAction(qstr(st::editItem), this, [this, target] { editCapture(target); });
      QAction* open = menu->addAction(qstr(st::openInInspectorItem), this, [this, target] {
        discovery_pane::openCaptureInInspector(workspace_.model(), target);
      });
      open->setEnabled(loaded);
      menu->addSeparator();
      menu->addAction(qstr(st::removeFromSessionItem), this,
                      [lab, sessionID, target] { discovery_pane::removeCaptureFromSession(*lab, sessionID, target); });
      break;
    }
    case eventRow: {
      menu->addAction(qstr(st::editItem), this, [this, target] { editEvent(target); });
      menu->addAction(qstr(st::showInTimelineItem), this, [lab, session = *session, target] {
        for (const ObservationEvent& e : session.events) {
          if (e.id == target) discovery_pane::showEventInTimeline(*lab, e);
        }
      });
      menu->addAction(qstr(st::deleteItem), this,
                      [lab, sessionID, target] { discovery_pane::deleteEvent(*lab, sessionID, target); });
      break;
    }
    case pinnedRow:
      menu->addAction(qstr(st::removeItem), this,
                      [lab, sessionID, target] { discovery_pane::removePinnedReference(*lab, sessionID, target); });
      break;
    default:
      delete menu;
      return nullptr;
  }
  return menu;
}

void DiscoverySidebar::editCapture(const UUID& captureID) {
  const DiscoverySession* session = discovery_pane::currentSession(workspace_.lab());
  if (session == nullptr || editor_) return;
  const std::optional<SessionCapture> capture = session->capture(captureID);
  if (!capture) return;
  editor_ = new CaptureEditor(workspace_.lab(), session->id, *capture, this);
  const int row = rowOf(captureRow, captureID);
  const QRect rect = row >= 0 ? list_->visualRect(list_->model()->index(row, 0)) : QRect();
  editor_->adjustSize();
  editor_->move(list_->viewport()->mapToGlobal(QPoint(rect.right(), rect.top())));
  editor_->show();
}

void DiscoverySidebar::editEvent(const UUID& eventID) {
  const DiscoverySession* session = discovery_pane::currentSession(workspace_.lab());
  if (session == nullptr || eventSheet_) return;
  for (const ObservationEvent& e : session->events) {
    if (e.id != eventID) continue;
    eventSheet_ = new ObservationSheet(workspace_.lab(), *session,
                                       discovery_pane::ObservationDraft{UUID::random(), e.captureID, e.timestamp}, e,
                                       window());
    eventSheet_->setAttribute(Qt::WA_DeleteOnClose);
    eventSheet_->open();
    return;
  }
}

}  // namespace pollwick::ui
