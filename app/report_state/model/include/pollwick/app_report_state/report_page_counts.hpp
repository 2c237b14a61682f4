#pragma once

// The page count of the studio's built report at each page size, laid out
// once per report and size: the preview's header asks at every redraw and
// the build's console line asks once, and both must read the same number.
// Forgets its counts whenever the report changes. Main-thread only.

#include <array>
#include <optional>

#include "pollwick/core/property.hpp"
#include "pollwick/core/report_document.hpp"
#include "pollwick/reporting/report_pdf.hpp"

namespace pollwick {

class ReportPageCounts {
 public:
  explicit ReportPageCounts(const Property<std::optional<ReportDocument>>& report);
  ReportPageCounts(const ReportPageCounts&) = delete;
  ReportPageCounts& operator=(const ReportPageCounts&) = delete;

  // ReportPDFRenderer::pageCount of the report at `size`; none without a
  // report, or for a report the layout refuses.
  std::optional<int> count(ReportPageSize size) const;
  // The count when a render or `count` has made it; never lays out.
  std::optional<int> known(ReportPageSize size) const;
  // Keeps the count a render of the current report at `size` made, so
  // `count` doesn't lay the report out again.
  void keep(ReportPageSize size, int pages);

 private:
  const Property<std::optional<ReportDocument>>& report_;
  mutable std::array<std::optional<std::optional<int>>, 2> counts_;
  Connection forget_;
};

}  // namespace pollwick
