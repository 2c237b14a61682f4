#pragma once

#include <string_view>

#include <QWidget>

class QAbstractButton;
class QHBoxLayout;

namespace pollwick::ui {

class PlainLabel;

// What a pane shows when it has nothing to show: a symbol, a title and an
// explanation, centred.
class EmptyState : public QWidget {
 public:
  EmptyState(std::string_view symbol, const QString& title, const QString& message, QWidget* parent = nullptr);

  void setTexts(const QString& title, const QString& message);
  // Puts the button at the end of a centred row under the explanation.
  void addButton(QAbstractButton* button);
  QString title() const;
  QString message() const;

 private:
  PlainLabel* title_;
  PlainLabel* message_;
  QHBoxLayout* buttons_ = nullptr;
};

}  // namespace pollwick::ui
