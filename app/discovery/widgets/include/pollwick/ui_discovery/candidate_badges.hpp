#pragma once

// The two badges of a command candidate, as widgets and as paint functions
// for the rows of the candidate table: the status title in its colour in a
// rounded frame, and the confidence as three bars and its title (the
// level's explanation as tooltip).

#include <optional>

#include <QColor>
#include <QWidget>

#include "pollwick/discovery_sessions/candidate_records.hpp"

class QPainter;

namespace pollwick::ui {

class PlainLabel;
enum class Colour;

// A candidate text passed through the application's string table.
QString candidateText(std::string_view english);
QColor statusBadgeColour(CandidateStatus status);
// A wrapping caption-sized plain-text label in `tint`.
PlainLabel* candidateCaption(const QString& text, Colour tint, QWidget* parent);

QSize statusBadgeSize(CandidateStatus status);
// `over`: the colour on a selected row instead of the status's own.
void paintStatusBadge(QPainter& painter, const QRect& box, CandidateStatus status,
                      const std::optional<QColor>& over = std::nullopt);
QSize confidenceBadgeSize(ConfidenceLevel level);
void paintConfidenceBadge(QPainter& painter, const QRect& box, ConfidenceLevel level, const QColor& text);

class StatusBadge final : public QWidget {
 public:
  explicit StatusBadge(CandidateStatus status, QWidget* parent = nullptr);
  CandidateStatus status() const { return status_; }
  QSize sizeHint() const override { return statusBadgeSize(status_); }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  CandidateStatus status_;
};

class ConfidenceBadge final : public QWidget {
 public:
  explicit ConfidenceBadge(ConfidenceLevel level, QWidget* parent = nullptr);
  ConfidenceLevel level() const { return level_; }
  QSize sizeHint() const override { return confidenceBadgeSize(level_); }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ConfidenceLevel level_;
};

}  // namespace pollwick::ui
