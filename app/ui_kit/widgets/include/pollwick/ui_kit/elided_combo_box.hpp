#pragma once

#include <QComboBox>
#include <QString>

class QMenu;

namespace pollwick::ui {

// A combo box whose shown text ends in "…" when the box is too narrow for
// it, the whole text then its tooltip; its list shows every entry whole.
class ElidedComboBox : public QComboBox {
 public:
  explicit ElidedComboBox(QWidget* parent = nullptr);

  // The text the box draws: the current one, cut with "…" to its room.
  QString shownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void refreshToolTip();
};

// Gives each section title of `menu` that is wider than the menu's entries
// an ending "…", the whole title its tooltip (the menu then shows tooltips).
// Call it once the menu's entries are in; again after they change.
void elideSectionTitles(QMenu& menu);

}  // namespace pollwick::ui
