#pragma once

#include <QStringList>
#include <QWidget>

class QButtonGroup;
class QAbstractButton;

namespace pollwick::ui {

// A row of exclusive segments ("Hex" | "Text"). Setting the index from code
// says nothing; a user's pick emits currentIndexChanged.
class SegmentedControl : public QWidget {
  Q_OBJECT
 public:
  enum class Flow { oneRow, wrapping };
  // `name` is the control's accessible name (the design's hidden label). A
  // wrapping control puts the segments that do not fit its width on further
  // rows, whole.
  SegmentedControl(const QString& name, const QStringList& segments, QWidget* parent = nullptr,
                   Flow flow = Flow::oneRow);

  int currentIndex() const;
  void setCurrentIndex(int index);
  int count() const;
  QAbstractButton* segment(int index) const;

 Q_SIGNALS:
  void currentIndexChanged(int index);

 private:
  QButtonGroup* group_;
};

}  // namespace pollwick::ui
