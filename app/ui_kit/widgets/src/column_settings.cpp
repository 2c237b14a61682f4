#include "pollwick/ui_kit/column_settings.hpp"

#include <algorithm>

#include <QAction>
#include <QHeaderView>
#include <QMenu>

#include "pollwick/core/json_impl.hpp"
#include "pollwick/core/settings.hpp"
#include "pollwick/ui_kit/plain_text.hpp"

namespace pollwick::ui {

ColumnSettings::ColumnSettings(QHeaderView* header, Settings& settings, std::string key,
                               std::vector<ColumnDefault> columns, int minimumWidth)
    : QObject(header), header_(header), settings_(settings), key_(std::move(key)), columns_(std::move(columns)) {
  header_->setMinimumSectionSize(minimumWidth);
  header_->setSectionsMovable(true);
  header_->setContextMenuPolicy(Qt::CustomContextMenu);
  apply(arrangedColumns(settings_.value(key_), columns_, minimumWidth));
  connect(header_, &QHeaderView::sectionMoved, this, [this] { save(); });
  connect(header_, &QHeaderView::sectionResized, this, [this](int logical, int, int size) {
    // Hiding a section resizes it to 0: its width stays the one before.
    if (size > 0 && logical < static_cast<int>(widths_.size())) widths_[static_cast<std::size_t>(logical)] = size;
    save();
  });
  connect(header_, &QHeaderView::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu* menu = makeMenu(header_);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(header_->viewport()->mapToGlobal(at));
  });
}

void ColumnSettings::apply(const std::vector<ColumnState>& arrangement) {
  applying_ = true;
  widths_.assign(columns_.size(), 0);
  for (std::size_t position = 0; position < arrangement.size(); ++position) {
    const auto& state = arrangement[position];
    const auto found =
        std::find_if(columns_.begin(), columns_.end(), [&](const ColumnDefault& c) { return c.id == state.id; });
    const auto logical = static_cast<int>(found - columns_.begin());
    if (logical >= header_->count()) continue;
    header_->moveSection(header_->visualIndex(logical), static_cast<int>(position));
    header_->resizeSection(logical, state.width);
    widths_[static_cast<std::size_t>(logical)] = state.width;
    header_->setSectionHidden(logical, !state.visible);
  }
  applying_ = false;
}

std::vector<ColumnState> ColumnSettings::arrangement() const {
  std::vector<ColumnState> out;
  for (int visual = 0; visual < header_->count(); ++visual) {
    const int logical = header_->logicalIndex(visual);
    if (logical < 0 || logical >= static_cast<int>(columns_.size())) continue;
    const auto column = static_cast<std::size_t>(logical);
    out.push_back({std::string(columns_[column].id), widths_[column], !header_->isSectionHidden(logical)});
  }
  return out;
}

void ColumnSettings::save() {
  if (applying_) return;
  settings_.setValue(key_, columnArrangementValue(arrangement()));
}

void ColumnSettings::setVisible(int logical, bool visible) {
  header_->setSectionHidden(logical, !visible);
  save();
}

QMenu* ColumnSettings::makeMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  const int shown = header_->count() - header_->hiddenSectionCount();
  for (int visual = 0; visual < header_->count(); ++visual) {
    const int logical = header_->logicalIndex(visual);
    const QString title = header_->model() ? header_->model()->headerData(logical, header_->orientation()).toString()
                                           : QString();
    QAction* action = menu->addAction(menuText(title));
    action->setCheckable(true);
    const bool visible = !header_->isSectionHidden(logical);
    action->setChecked(visible);
    action->setEnabled(!visible || shown > 1);
    connect(action, &QAction::toggled, this, [this, logical](bool on) { setVisible(logical, on); });
  }
  return menu;
}

}  // namespace pollwick::ui
