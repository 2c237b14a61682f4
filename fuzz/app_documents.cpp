// Feeds arbitrary bytes to the application models' readers of their own
// files, the reader chosen by the first byte: 'h' the connection history,
// 'd' a stored test run's device file, 'r' a bare result of the older
// layout, anything else the transfer notes. Only JSONFailure may come out;
// what the history and device readers accept must write and read back the
// same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pollwick/app_lab/lab.hpp"
#include "pollwick/app_shell/connection_history.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    if (data[0] == 'h') {
      const auto records = pollwick::ConnectionHistory::decode(text);
      if (pollwick::ConnectionHistory::decode(pollwick::ConnectionHistory::encode(records)) != records) __builtin_trap();
    } else if (data[0] == 'd') {
      const pollwick::json::Tree tree = pollwick::json::parseTree(text);
      const auto device = pollwick::ReportDeviceInfo::fromJSON(pollwick::json::In(tree));
      std::string written;
      {
        pollwick::json::TextWriter writer(written);
        device.write(writer);
      }
      const pollwick::json::Tree again = pollwick::json::parseTree(written);
      if (pollwick::ReportDeviceInfo::fromJSON(pollwick::json::In(again)) != device) __builtin_trap();
    } else if (data[0] == 'r') {
      const pollwick::json::Tree tree = pollwick::json::parseTree(text);
      (void)pollwick::TestRunResult::fromJSON(pollwick::json::In(tree), pollwick::DateForm::iso8601);
    } else {
      (void)pollwick::Lab::decodeTransferNotes(text);
    }
  } catch (const pollwick::json::JSONFailure&) {
  }
  return 0;
}
