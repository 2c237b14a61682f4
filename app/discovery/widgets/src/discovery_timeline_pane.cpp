#include "pollwick/ui_discovery/discovery_timeline_pane.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "pollwick/app_discovery/discovery_workspace.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/app_shell/app_model.hpp"
#include "pollwick/core/visible_text.hpp"
#include "pollwick/ui_inspector/transfer_grid.hpp"
#include "pollwick/ui_kit/elided_label.hpp"
#include "pollwick/ui_kit/empty_state.hpp"
#include "pollwick/ui_kit/plain_text.hpp"
#include "pollwick/ui_kit/style.hpp"
#include "pollwick/ui_kit/symbols.hpp"
#include "pollwick/ui_kit/watch.hpp"

namespace pollwick::ui {

namespace tt = discovery_pane::timeline_texts;

DiscoveryTimelinePane::DiscoveryTimelinePane(discovery_pane::DiscoveryWorkspace& workspace, QWidget* parent)
    : QWidget(parent), workspace_(workspace) {
  setObjectName(QStringLiteral("timelinePane"));
  Lab& lab = workspace_.lab();
  stack_ = new QStackedWidget(this);
  empty_ = new EmptyState(tt::noCaptureSymbol, qstr(tt::noCaptureTitle), qstr(tt::noCaptureMessage), stack_);
  empty_->setObjectName(QStringLiteral("noTimelineCapture"));
  stack_->addWidget(empty_);

  content_ = new QWidget(stack_);
  content_->setObjectName(QStringLiteral("timelineContent"));
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // The header row.
  auto* header = new QWidget(content_);
  header->setObjectName(QStringLiteral("timelineHeader"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(8, 5, 8, 5);
  row->setSpacing(8);
  picker_ = new QComboBox(header);
  picker_->setObjectName(QStringLiteral("timelineCapture"));
  picker_->setAccessibleName(qstr(tt::capture));
  picker_->setMinimumContentsLength(24);
  picker_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // Shortened at its end in a narrow pane.
  auto* legend = new ElidedLabel(header, Qt::ElideRight);
  legend->setFullText(qstr(tt::legend));
  legend->setObjectName(QStringLiteral("timelineLegend"));
  legend->setFont(ui::font(TextStyle::caption));
  setTextColour(legend, Colour::secondaryLabel);
  addEvent_ = new QPushButton(symbolIcon(tt::addEventSymbol), qstr(tt::addEventAtSelection), header);
  addEvent_->setObjectName(QStringLiteral("addEventAtSelectedTransfer"));
  addEvent_->setFont(ui::font(TextStyle::small));
  row->addWidget(picker_, 0, Qt::AlignVCenter);
  row->addWidget(legend, 1, Qt::AlignVCenter);
  row->addWidget(addEvent_, 0, Qt::AlignVCenter);
  column->addWidget(header);
  column->addWidget(horizontalDivider(content_));

  lanes_ = new TransferLanes(content_);
  column->addWidget(lanes_);
  column->addWidget(horizontalDivider(content_));
  grid_ = new TransferGrid(*workspace_.model().settings(), content_);
  column->addWidget(grid_, 1);
  stack_->addWidget(content_);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(stack_);

  connect(picker_, &QComboBox::activated, this, [this](int index) {
    if (index >= 0 && static_cast<std::size_t>(index) < entries_.size()) {
      workspace_.timelineCapture.set(entries_[static_cast<std::size_t>(index)].first);
    }
  });
  connect(addEvent_, &QPushButton::clicked, this, [this] {
    if (!capture_) return;
    workspace_.beginObservation(capture_->id,
                                discovery_pane::selectedTransferTime(store(), workspace_.lab().selectedEventID()));
  });
  lanes_->setOnSelect([&lab](std::uint64_t id) { lab.selectedEventID.set(id); });
  lanes_->setOnRange([this](std::optional<LaneRange> range) {
    range_.reset();
    if (range) range_ = DiffSide::TimeRange{range->first, range->second};
    refresh();
  });
  grid_->setOnSelect([&lab](std::optional<std::uint64_t> id) { lab.selectedEventID.set(id); });
  grid_->setNote([](const TransferEvent&) { return std::string(); });
  grid_->setBookmarked([](const TransferEvent&) { return false; });
  setContextActions();

  watch(this,
        {&lab.currentDiscoveryID, &lab.discoverySessions, &lab.sessions, &lab.selectedEventID,
         &workspace_.timelineCapture},
        [this] { refresh(); });
  refresh();
}

CaptureStore& DiscoveryTimelinePane::store() const { return workspace_.lab().store(capture_->id); }

void DiscoveryTimelinePane::setContextActions() {
  // Each acts on the capture shown when it runs.
  std::vector<TransferGrid::ContextAction> actions;
  actions.push_back({qstr(tt::addEventHere), [this](const TransferEvent& e) {
                       if (capture_) workspace_.beginObservation(capture_->id, e.timestamp);
                     }});
  actions.push_back({qstr(tt::showInInspector), [this](const TransferEvent& e) {
                       if (capture_) workspace_.lab().openTransferInInspector(discovery_pane::inspectorReference(*capture_, e));
                     }});
  grid_->setContextActions(std::move(actions));
}

void DiscoveryTimelinePane::refreshPicker(const DiscoverySession& session) {
  std::vector<std::pair<UUID, QString>> entries;
  entries.reserve(session.captures.size());
  for (const SessionCapture& c : session.captures) {
    entries.emplace_back(c.id, qstr(visibleText(discovery_pane::timelinePickerText(c))));
  }
  const QSignalBlocker blocker(picker_);
  if (entries != entries_) {
    entries_ = std::move(entries);
    picker_->clear();
    for (const auto& [id, text] : entries_) picker_->addItem(text);
  }
  int current = -1;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (capture_ && entries_[i].first == capture_->id) current = static_cast<int>(i);
  }
  picker_->setCurrentIndex(current);
}

void DiscoveryTimelinePane::refresh() {
  Lab& lab = workspace_.lab();
  const DiscoverySession* session = discovery_pane::currentSession(lab);
  std::optional<SessionCapture> capture;
  if (session != nullptr) capture = discovery_pane::timelineCapture(*session, workspace_.timelineCapture(), lab.sessions());
  // Another capture: a range dragged on the last one means nothing here.
  if (!capture || !capture_ || capture->id != capture_->id) range_.reset();
  capture_ = std::move(capture);
  if (!capture_) {
    stack_->setCurrentWidget(empty_);
    if (seenLanes_ >= 0) {
      // Let go of the last capture's transfers.
      transfers_ = {};
      seenLanes_ = seenGrid_ = -1;
      const std::span<const TransferPointer> none;
      lanes_->setInput({none, ++lanesRevision_, std::nullopt, std::nullopt, {}, std::nullopt});
      grid_->setInput({none, ++gridRevision_, std::nullopt, std::nullopt, std::nullopt});
    }
    entries_.clear();
    return;
  }
  refreshPicker(*session);
  CaptureStore& captureStore = store();
  transfers_.update(captureStore, capture_->deviceKeys, range_);
  if (seenLanes_ != transfers_.lanesRevision()) {
    seenLanes_ = transfers_.lanesRevision();
    ++lanesRevision_;
    lanes_->setFixedHeight(discovery_pane::lanesHeight(discovery_pane::laneCount(captureStore)));
  }
  if (seenGrid_ != transfers_.gridRevision()) {
    seenGrid_ = transfers_.gridRevision();
    ++gridRevision_;
  }
  std::optional<LaneRange> range;
  if (range_) range = LaneRange{range_->lower, range_->upper};
  lanes_->setInput({transfers_.lanes(), lanesRevision_, std::nullopt, lab.selectedEventID(),
                    discovery_pane::observationFlags(*session, capture_->id), range});
  grid_->setInput({transfers_.listed(), gridRevision_, std::nullopt, lab.selectedEventID(), std::nullopt});
  stack_->setCurrentWidget(content_);
}

}  // namespace pollwick::ui
