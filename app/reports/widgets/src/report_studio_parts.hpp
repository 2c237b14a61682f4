#pragma once

// Pieces of the Report Studio page: the Source section built from its
// plain items, and the multi-line field that grows with its text.

#include <functional>
#include <vector>

#include <QPlainTextEdit>

#include "pollwick/app_reports/report_sources_section.hpp"

class QComboBox;

namespace pollwick::ui {

// A plain-text field, placeholder only, showing `minLines` lines and growing
// downwards with its text up to `maxLines`, scrolling after that.
class GrowingTextEdit final : public QPlainTextEdit {
 public:
  GrowingTextEdit(const QString& placeholder, int minLines, int maxLines, QWidget* parent = nullptr);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fit();
  int minLines_;
  int maxLines_;
};

// The picker of `picker`'s rows over a QStandardItemModel: group headings
// bold and disabled; every choice (the same row again too) writes the state
// through ReportSources::choose.
QComboBox* makeSourcePicker(const ReportSources::Picker& picker, ReportStudioState& state, QWidget* parent);

// The Source section's content for `items`, top to bottom.
QWidget* makeSourceSection(const std::vector<ReportSources::Item>& items, ReportStudioState& state,
                           const std::function<void()>& openSnapshots, QWidget* parent);

}  // namespace pollwick::ui
