// The direct-analysis report in Markdown, line by line. Dates go through
// ICU in the locale and zone asked for; numbers through {fmt}, never
// grouped.

#include "pollwick/app_lab/direct_analysis_report.hpp"

#include <memory>
#include <string>

#include <fmt/format.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "pollwick/app_lab/app_version.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/markup_escaping.hpp"
#include "pollwick/probe/direct_probe.hpp"

namespace pollwick {
namespace {

using Markup::escapeMarkdown;

// A formatter ICU made (none when it could not), set to the zone.
std::unique_ptr<icu::DateFormat> inZone(icu::DateFormat* made, std::string_view timeZone) {
  std::unique_ptr<icu::DateFormat> format(made);
  if (format && !timeZone.empty()) {
    format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
        icu::StringPiece(timeZone.data(), static_cast<std::int32_t>(timeZone.size())))));
  }
  return format;
}

// The date in the formatter's form; ISO 8601 without a formatter.
std::string formatted(const icu::DateFormat* format, Date date) {
  if (format == nullptr) return iso8601(date);
  icu::UnicodeString text;
  format->format(date.unixSeconds() * 1000.0, text);
  std::string out;
  return text.toUTF8String(out);
}

icu::Locale icuLocale(std::string_view name) {
  if (name.empty()) return icu::Locale::getDefault();
  return icu::Locale(std::string(name).c_str());
}

}  // namespace

std::string directAnalysisMarkdown(const DirectAnalysisSession& session, const std::vector<StageResult>& stages,
                                   std::string_view locale, std::string_view timeZone) {
  const icu::Locale where = icuLocale(locale);
  std::string out;
  out += fmt::format("# Direct Device Analysis — {} ({})\n\n", escapeMarkdown(session.deviceName),
                     session.vidPidText());
  out += fmt::format("- Generator: Pollwick {}\n", appVersionText());
  out += fmt::format("- Session: {}\n", escapeMarkdown(session.name));
  out += fmt::format("- Runs: {}\n", session.runs.size());
  out += fmt::format("- LED observations: {}\n\n", session.observations.size());

  out += "## Status\n\n";
  for (const StageResult& result : stages) {
    out += fmt::format("- **{}**: {} — {}\n", title(result.stage), title(result.state), escapeMarkdown(result.detail));
  }

  if (const DirectProbeRun* run = session.lastRun()) {
    const auto dateTime =
        inZone(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kShort, icu::DateFormat::kShort, where),
               timeZone);
    out += fmt::format("\n## Last Run ({})\n\n", formatted(dateTime.get(), run->startedAt));
    out += "| Step | Result | IOReturn | Bytes |\n|---|---|---|---|\n";
    for (const ProbeStep& step : run->steps) {
      out += fmt::format("| {} | {} | {} | {} |\n", step.name, title(step.outcome), step.ioReturnText(),
                         step.received);
    }
    out += "\n## Interfaces\n\n";
    for (const InterfaceAccess& access : run->interfaces) {
      out += fmt::format("- Interface {}: {} — {}\n", access.number, access.opened ? "opened" : "not opened",
                         escapeMarkdown(access.reason));
    }
  }

  if (!session.observations.empty()) {
    const auto timeOfDay = inZone(icu::DateFormat::createTimeInstance(icu::DateFormat::kMedium, where), timeZone);
    out += "\n## LED Observations\n\n";
    for (const LEDObservation& observation : session.observations) {
      out += fmt::format("- {} {} · {}", formatted(timeOfDay.get(), observation.date),
                         title(observation.state), title(observation.cause));
      if (!observation.note.empty()) out += " — " + escapeMarkdown(observation.note);
      out += "\n";
    }
  }

  out += "\n## Limitations\n\n";
  for (const std::string& limitation : DirectProbe::standardLimitations()) out += "- " + limitation + "\n";
  out += "- Received payload bytes are not included in this report.\n";
  return out;
}

}  // namespace pollwick
