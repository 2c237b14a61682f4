// How transfers read in the inspector's lists: the length text, the payload
// preview and the transfer grid's cells.

#include <gtest/gtest.h>

#include <vector>

#include "comma_locale.hpp"
#include "pollwick/app_inspector/transfer_texts.hpp"
#include "transfer_builders.hpp"

namespace pollwick::transfer_texts_test {

using testing::IN;
using testing::OUT;

Bytes counting(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i);
  return out;
}

TransferEvent captured(std::size_t n, std::int64_t original) {
  TransferEvent e = testing::transferAt(1);
  e.payload = PayloadState::captured(counting(n), original);
  return e;
}

TEST(TransferTexts, LengthText) {
  TransferEvent actual = captured(64, 100);
  actual.actualLength = std::int64_t{100};
  TransferEvent requested = testing::transferAt(1);
  requested.requestedLength = std::int64_t{64};
  const std::vector<std::pair<TransferEvent, std::string>> cases = {
      {actual, "100…"},
      {captured(8, 8), "8"},
      {captured(8, 20), "8…"},
      {requested, "≤64"},
      {testing::transferAt(1), "—"},
  };
  for (const auto& [event, text] : cases) EXPECT_EQ(transferLengthText(event), text);
}

TEST(TransferTexts, PayloadPreview) {
  TransferEvent withheld = testing::transferAt(1);
  withheld.payload = PayloadState::withheld("biometric\ndevice");
  const std::vector<std::pair<TransferEvent, std::string>> cases = {
      {captured(3, 3), "00 01 02"},
      {captured(24, 24), "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17"},
      {captured(25, 25), "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 …"},
      {captured(3, 10), "00 01 02 …"},
      {captured(0, 0), ""},
      {withheld, "withheld (biometric\xE2\x90\x8A" "device)"},  // the line feed as its control picture
      {testing::transferAt(1), "not visible to source"},
  };
  for (const auto& [event, text] : cases) EXPECT_EQ(payloadPreview(event), text);
}

TEST(TransferTexts, GridCellsAndTones) {
  using C = TransferGridColumn;
  TransferEvent out = testing::transferAt(12.5, "A", "Pad\r\nTwo");
  out.id = 12;
  out.direction = OUT;
  out.duration = 0.0012;
  out.status = CompletionStatus::stall;
  out.transferType = TransferType::interrupt;
  TransferEvent in = testing::transferAt(1);
  in.direction = IN;
  in.status = CompletionStatus::cancelled;
  in.duration = Observed<double>::notSupported();

  struct Case {
    const TransferEvent* event;
    C column;
    TransferCellContext context;
    std::string text;
    CellTone tone;
  };
  const std::vector<Case> cases = {
      {&out, C::time, {}, "12.500000", CellTone::label},
      {&out, C::id, {std::nullopt, true, ""}, "⚑ 12", CellTone::secondary},
      {&out, C::id, {}, "12", CellTone::secondary},
      {&out, C::device, {}, "Pad\xE2\x90\x8D\xE2\x90\x8ATwo", CellTone::label},
      {&out, C::endpoint, {}, "?", CellTone::label},
      {&out, C::direction, {}, "↑ OUT  H→D", CellTone::orange},
      {&in, C::direction, {}, "↓ IN   D→H", CellTone::teal},
      {&out, C::type, {}, "● INTR", CellTone::label},
      {&in, C::type, {}, "? —", CellTone::label},
      {&out, C::status, {}, "Stall", CellTone::red},
      {&in, C::status, {}, "Cancelled", CellTone::label},
      {&out, C::duration, {}, "1.200 ms", CellTone::label},
      {&in, C::duration, {}, "Not Supported", CellTone::label},
      {&out, C::interval, {0.25, false, ""}, "250.000 ms", CellTone::secondary},
      {&out, C::interval, {}, "—", CellTone::secondary},
      {&out, C::annotation, {std::nullopt, false, "seen twice"}, "seen twice", CellTone::label},
      {&in, C::data, {}, "not visible to source", CellTone::secondary},
  };
  const testing::CommaLocale comma;
  for (const auto& c : cases) {
    EXPECT_EQ(cellText(*c.event, c.column, c.context), c.text) << columnInfo(c.column).raw;
    EXPECT_EQ(cellTone(*c.event, c.column), c.tone) << columnInfo(c.column).raw;
  }
}

TEST(TransferTexts, ControlTransferDataShowsSetupThenTwelvePayloadBytes) {
  TransferEvent control = captured(18, 18);
  control.setup = SetupPacket{0x80, 0x06, 0x0100, 0x0000, 0x0012};
  EXPECT_EQ(cellText(control, TransferGridColumn::data, {}),
            "SETUP 80 06 00 01 00 00 12 00 · 00 01 02 03 04 05 06 07 08 09 0A 0B");
  control.payload = PayloadState::captured({}, 0);
  EXPECT_EQ(cellText(control, TransferGridColumn::data, {}), "SETUP 80 06 00 01 00 00 12 00");
}

TEST(TransferTexts, ColumnTable) {
  std::vector<std::string_view> ids;
  int numeric = 0;
  for (const auto& c : transferGridColumns()) {
    ids.push_back(c.raw);
    numeric += c.numeric ? 1 : 0;
  }
  EXPECT_EQ(ids, (std::vector<std::string_view>{"time", "id", "device", "endpoint", "direction", "type", "size",
                                                "status", "duration", "interval", "data", "annotation"}));
  EXPECT_EQ(numeric, 4);
}

}  // namespace pollwick::transfer_texts_test
