#include "pollwick/ui_kit/segmented_control.hpp"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QToolButton>

#include "pollwick/ui_kit/flow_layout.hpp"

namespace pollwick::ui {

SegmentedControl::SegmentedControl(const QString& name, const QStringList& segments, QWidget* parent, Flow flow)
    : QWidget(parent), group_(new QButtonGroup(this)) {
  setAccessibleName(name);
  QLayout* row = nullptr;
  if (flow == Flow::wrapping) {
    row = new FlowLayout(this, 0, 0);
  } else {
    row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
  }
  group_->setExclusive(true);
  for (int i = 0; i < segments.size(); ++i) {
    auto* button = new QToolButton(this);
    button->setText(segments[i]);
    button->setCheckable(true);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setObjectName(QStringLiteral("segment%1").arg(i));
    group_->addButton(button, i);
    row->addWidget(button);
  }
  if (auto* first = group_->button(0)) first->setChecked(true);
  connect(group_, &QButtonGroup::idClicked, this, [this](int id) { Q_EMIT currentIndexChanged(id); });
}

int SegmentedControl::currentIndex() const { return group_->checkedId(); }

void SegmentedControl::setCurrentIndex(int index) {
  if (auto* button = group_->button(index)) button->setChecked(true);
}

int SegmentedControl::count() const { return static_cast<int>(group_->buttons().size()); }

QAbstractButton* SegmentedControl::segment(int index) const { return group_->button(index); }

}  // namespace pollwick::ui
