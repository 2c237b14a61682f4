#pragma once

// Where a descriptor buffer's bytes came from: the source's symbol and title
// in caption size and the secondary colour, with a tooltip saying whether
// the bus was used. The descriptor workspace and the direct-analysis detail
// pane show it above their descriptors.

#include <QWidget>

#include "pollwick/core/data_source.hpp"

class QLabel;

namespace pollwick::ui {

class ElidedLabel;

class SourceBadge : public QWidget {
 public:
  explicit SourceBadge(QWidget* parent = nullptr);

  void setSource(DataSource source);
  QLabel* symbol() const { return symbol_; }
  ElidedLabel* title() const { return title_; }

 private:
  QLabel* symbol_;
  ElidedLabel* title_;
};

}  // namespace pollwick::ui
