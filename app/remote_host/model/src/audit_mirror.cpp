#include "pollwick/app_remote_host/audit_mirror.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pollwick/app_remote_host/remote_lab_texts.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick::remote_host {

bool mirrorAuditEntry(std::vector<AuditEntry>& list, AuditEntry entry, std::size_t capacity) {
  // A refusal counted again is a recent entry: looked for from the newest.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->id == entry.id) {
      *it = std::move(entry);
      return true;
    }
  }
  list.push_back(std::move(entry));
  // As on the server (AuditLog::entryToDrop), never the new one.
  while (list.size() > capacity && list.size() > 1) {
    const auto last = list.end() - 1;
    list.erase(AuditLog::entryToDrop(list.begin(), last, *last));
  }
  return false;
}

std::optional<std::string> RefusalLineFold::line(const AuditEntry& entry, std::chrono::nanoseconds now) {
  const bool foldable = entry.result == AuditResult::refused && entry.client == AuditEntry::unknownClient;
  if (!foldable) return auditLine(entry);
  // Refusals past the addresses the server follows one by one come as
  // entries of their own per range: one line for the reason all the same.
  const auto key = std::make_pair(entry.request, std::string(AuditLog::refusalReason(entry)));
  if (auto fold = folds_.find(key); fold != folds_.end() && now < fold->second.since + window) {
    ++fold->second.count;
    return std::nullopt;
  }
  folds_.insert_or_assign(key, Fold{entry, now, 1});
  return auditLine(entry);
}

std::vector<std::string> RefusalLineFold::closeDue(std::chrono::nanoseconds now) {
  std::vector<std::string> lines;
  for (auto fold = folds_.begin(); fold != folds_.end();) {
    if (now < fold->second.since + window) {
      ++fold;
      continue;
    }
    if (fold->second.count > 1) {
      AuditEntry counted = fold->second.first;
      counted.detail = fmt::format("{} Refused {} within a minute.", AuditLog::refusalReason(counted),
                                   countedText(fold->second.count, "time", "times"));
      lines.push_back(auditLine(counted));
    }
    fold = folds_.erase(fold);
  }
  return lines;
}

std::optional<std::chrono::nanoseconds> RefusalLineFold::nextDue() const {
  std::optional<std::chrono::nanoseconds> due;
  for (const auto& [key, fold] : folds_) {
    if (!due || fold.since + window < *due) due = fold.since + window;
  }
  return due;
}

}  // namespace pollwick::remote_host
