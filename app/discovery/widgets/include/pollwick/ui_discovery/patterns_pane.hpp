#pragma once

// The Patterns tab: the current session's latest report as seven sections
// (repeated, unique, byte variation, sequences, timing, request/response,
// unconfirmed items), rows capped; "Not Analyzed Yet" before a report. It
// has no selection and changes nothing.

#include <vector>

#include <QWidget>

#include "pollwick/discovery_sessions/discovery_report.hpp"

class QScrollArea;
class QStackedWidget;

namespace pollwick {
class AppModel;
}

namespace pollwick::ui {

class DetailSection;
class EmptyState;

// One byte-variation finding: the group, its summary, a sideways strip of
// offset cells (each painted, its tooltip found by hit test) and the orange
// note.
class ByteVariationRow final : public QWidget {
 public:
  explicit ByteVariationRow(const ByteVariationFinding& finding, QWidget* parent = nullptr);
  // The strip of cells.
  QWidget* strip() const { return strip_; }

 private:
  QWidget* strip_;
};

class PatternsPane final : public QWidget {
 public:
  explicit PatternsPane(AppModel& model, QWidget* parent = nullptr);

  EmptyState* notAnalyzed() const { return empty_; }
  // The sections, in order (empty before a report).
  const std::vector<DetailSection*>& sections() const { return sections_; }

 private:
  void refresh();

  AppModel& model_;
  QStackedWidget* stack_;
  EmptyState* empty_;
  QScrollArea* scroll_;
  std::vector<DetailSection*> sections_;
};

}  // namespace pollwick::ui
