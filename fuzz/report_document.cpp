// Reads arbitrary text as a report document. A document that reads is valid:
// it writes (an exception here is a finding), reads back equal and hashes
// alike; nothing may crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pollwick/core/json.hpp"
#include "pollwick/core/report_document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pollwick;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ReportDocument document;
  try {
    document = ReportDocument::decode(text);
  } catch (const json::JSONFailure&) {
    return 0;
  } catch (const ReportValidationFailure&) {
    return 0;
  }
  if (document.firstBrokenRule()) std::abort();
  (void)document.device.displayFacts();
  (void)document.charts();
  (void)document.tables();

  const std::string written = document.encoded();
  const ReportDocument again = ReportDocument::decode(written);
  if (!(again == document) || hashValue(again) != hashValue(document)) std::abort();
  if (again.encoded() != written) std::abort();
  return 0;
}
