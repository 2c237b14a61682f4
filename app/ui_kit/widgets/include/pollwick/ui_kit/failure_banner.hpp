#pragma once

// A failed action said where it was asked: the failure's sentence as a
// red ReasonText with the warning symbol, hidden until a failure is shown,
// and a close button that hides it again.

#include <QString>
#include <QWidget>

namespace pollwick::ui {

class ReasonText;

class FailureBanner final : public QWidget {
 public:
  explicit FailureBanner(QWidget* parent = nullptr);

  // Shows `text`, or hides the banner for an empty text.
  void showFailure(const QString& text);
  void clear() { showFailure(QString()); }
  // The failure shown; empty while hidden.
  QString text() const;

 private:
  ReasonText* reason_;
};

}  // namespace pollwick::ui
