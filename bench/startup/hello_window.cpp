// The start-up benchmark's yardstick: the smallest Qt Widgets program, one
// window with one label, carrying the same first-exposure mark as pollwick.

#include <QApplication>
#include <QLabel>

#include "pollwick/ui_kit/first_exposure_mark.hpp"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  pollwick::ui::installFirstExposureMark();
  QLabel label(QStringLiteral("Hello, world"));
  label.show();
  return QApplication::exec();
}
