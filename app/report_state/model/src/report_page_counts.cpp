#include "pollwick/app_report_state/report_page_counts.hpp"

#include <cstddef>

namespace pollwick {

ReportPageCounts::ReportPageCounts(const Property<std::optional<ReportDocument>>& report)
    : report_(report), forget_(report.connectChange([this] { counts_ = {}; })) {}

std::optional<int> ReportPageCounts::count(ReportPageSize size) const {
  const auto& report = report_();
  if (!report) return std::nullopt;
  auto& cached = counts_[static_cast<std::size_t>(size == ReportPageSize::usLetter)];
  if (!cached) {
    try {
      cached = ReportPDFRenderer::pageCount(*report, size);
    } catch (const std::exception&) {
      cached = std::optional<int>{};
    }
  }
  return *cached;
}

std::optional<int> ReportPageCounts::known(ReportPageSize size) const {
  if (!report_()) return std::nullopt;
  const auto& cached = counts_[static_cast<std::size_t>(size == ReportPageSize::usLetter)];
  return cached ? *cached : std::nullopt;
}

void ReportPageCounts::keep(ReportPageSize size, int pages) {
  if (report_()) counts_[static_cast<std::size_t>(size == ReportPageSize::usLetter)] = std::optional<int>(pages);
}

}  // namespace pollwick
