#include "pollwick/app_reports/report_studio.hpp"
#include "pollwick/core/byte_count_text.hpp"

#include <fmt/format.h>

#include <utility>

namespace pollwick::ReportStudio {

bool canBuild(const AppModel& model, const ReportStudioState& state, std::string_view generator) {
  return !state.building() && ReportMaker::hasSource(model, state, generator);
}

std::string buildErrorMessage(const std::exception_ptr& failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const ReportValidationFailure& e) {
    return reportErrorMessage(e.error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "The report couldn't be built.";
}

std::string builtLine(std::string_view title, int pages) {
  return fmt::format("Built {} ({}).", title, countedText(pages, "page", "pages"));
}

std::string pagesText(int pages, ReportPageSize size) {
  return fmt::format("{} \u00B7 {}", countedText(pages, "page", "pages"), ReportPageSizes::title(size));
}

namespace {

// A build whose render has ended (or could not start): its console line for
// the report it built, then `building` off.
void finishBuild(ReportStudioState& state) {
  if (auto after = std::exchange(state.afterRender, {})) after();
}

}  // namespace

void renderPDF(AppModel& model, ReportStudioState& state) {
  const auto& report = state.report();
  if (!report) return;
  const std::uint64_t generation = ++state.renderGeneration;
  try {
    state.render.start(
        model.mainExecutor(),
        [generation, document = *report, size = state.pageSize()](std::stop_token,
                                                                   const BackgroundTask<ReportRender>::ReportProgress&) {
          ReportRender out{generation, std::nullopt};
          try {
            auto counted = ReportPDFRenderer::renderCounted(document, size);
            out.pdf = std::move(counted.bytes);
            out.pages = counted.pages;
          } catch (const ReportPDFModuleFailure& failure) {
            out.problem = failure.what();
          } catch (...) {
          }
          return out;
        },
        [&state, size = state.pageSize()](ReportRender rendered) {
          // A later render decides; a report discarded meanwhile shows nothing.
          if (rendered.generation != state.renderGeneration) return;
          if (state.report()) {
            if (rendered.pdf) {
              // The render laid the report out: its count is the header's.
              state.pageCounts.keep(size, rendered.pages);
              state.pdf.set(std::move(rendered.pdf));
            } else {
              state.pdf.set(std::nullopt);
              state.buildError.set(rendered.problem.value_or(std::string(pdfFailedText)));
            }
          }
          finishBuild(state);
        });
  } catch (const std::system_error&) {
    state.pdf.set(std::nullopt);
    state.buildError.set(std::string(pdfFailedText));
    finishBuild(state);
  }
}

void buildReport(AppModel& model, ReportStudioState& state, const ReportMaking& making) {
  if (state.building()) return;
  state.building.set(true);
  state.buildError.set(std::nullopt);
  ReportMaker::build(model, state, making, [&model, &state](ReportMaker::BuildOutcome outcome) {
    if (auto* document = std::get_if<ReportDocument>(&outcome)) {
      const std::string title = document->title;
      state.report.set(std::move(*document));
      state.afterRender = [&model, &state, title] {
        const auto pages = state.pageCounts.count(state.pageSize());
        if (state.report() && pages) model.appendConsole(ConsoleEntry::Level::info, builtLine(title, *pages));
        state.building.set(false);
      };
      renderPDF(model, state);
      return;
    }
    state.report.set(std::nullopt);
    state.pdf.set(std::nullopt);
    state.buildError.set(buildErrorMessage(std::get<std::exception_ptr>(outcome)));
    state.building.set(false);
  });
}

void choosePageSize(AppModel& model, ReportStudioState& state, ReportPageSize size) {
  if (state.pageSize.set(size)) renderPDF(model, state);
}

void chooseKind(ReportStudioState& state, ReportChoice choice) {
  state.choice.set(choice);
  state.discardReport();
}

void applyPendingRequest(ReportStudioState& state) {
  auto request = state.pending();
  if (!request) return;
  state.pending.set(std::nullopt);
  state.apply(*request);
}

}  // namespace pollwick::ReportStudio
