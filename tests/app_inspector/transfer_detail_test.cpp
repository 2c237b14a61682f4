// The transfer detail pane's texts: the copied summary, the metadata rows,
// the setup packet's verdict and stages, the status code, the decoded fields
// of the user's profiles, the payload area's notices and copied texts, and
// the note rule.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "comma_locale.hpp"
#include "pollwick/app_inspector/transfer_detail.hpp"
#include "transfer_builders.hpp"

namespace pollwick::transfer_detail_test {

namespace td = transfer_detail;
using testing::IN;
using testing::OUT;

TransferEvent interruptIn() {
  TransferEvent e = testing::transferAt(12.345678, "A", "Pad");
  e.id = 42;
  e.direction = IN;
  e.endpointAddress = std::uint8_t{0x81};
  e.transferType = TransferType::interrupt;
  e.status = CompletionStatus::success;
  e.actualLength = std::int64_t{8};
  e.payload = PayloadState::captured({0x01, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00}, 8);
  return e;
}

TransferEvent controlIn(SetupPacket setup) {
  TransferEvent e = interruptIn();
  e.endpointAddress = std::uint8_t{0x80};
  e.transferType = TransferType::control;
  e.setup = setup;
  return e;
}

TEST(TransferDetailText, Summary) {
  const testing::CommaLocale comma;
  TransferEvent empty = interruptIn();
  empty.payload = PayloadState::captured({}, 0);
  empty.actualLength = Observed<std::int64_t>::unavailable();
  TransferEvent withheld = interruptIn();
  withheld.payload = PayloadState::withheld("policy");
  TransferEvent bare = testing::transferAt(0.5);
  bare.id = 7;
  bare.endpointAddress = Observed<std::uint8_t>::notSupported();
  bare.transferType = Observed<TransferType>::notSupported();
  const std::vector<std::pair<TransferEvent, std::string>> cases = {
      {interruptIn(), "#42 12.345678 s EP 0x81 IN Interrupt 8 B Success\n01 00 FF 00 00 00 00 00"},
      {empty, "#42 12.345678 s EP 0x81 IN Interrupt 0 B Success\n"},
      {withheld, "#42 12.345678 s EP 0x81 IN Interrupt 8 B Success"},
      {bare, "#7 0.500000 s EP n/a OUT Not Supported 0 B Unavailable"},
  };
  for (const auto& [event, expected] : cases) EXPECT_EQ(td::summaryText(event), expected);
  EXPECT_EQ(td::headerTitle(interruptIn()), "#42 · Device → Host");
  EXPECT_EQ(td::headerSubtitle(interruptIn()), "EP 0x81 / Interrupt IN");
  EXPECT_EQ(td::headerTitle(bare), "#7 · Host → Device");
  EXPECT_EQ(td::headerSubtitle(bare), "EP n/a / Not Supported OUT");
}

// "<label>=<value>" per row.
std::vector<std::string> rows(const TransferEvent& event, std::string_view wallClock = {}) {
  std::vector<std::string> out;
  for (const auto& fact : td::metadataFacts(event, wallClock)) out.push_back(fact.label + "=" + fact.value);
  return out;
}

TEST(TransferDetailText, Metadata) {
  const testing::CommaLocale comma;
  TransferEvent e = interruptIn();
  e.interfaceNumber = std::int64_t{2};
  e.requestedLength = std::int64_t{64};
  e.duration = 0.0001234;
  e.source = CaptureSourceKind::interfaceMonitor;
  e.origin = "Poll \"x\"";
  e.wallClock = Date{0};
  EXPECT_EQ(rows(e, "1 Jan 2001 00:00:00"),
            (std::vector<std::string>{"Timestamp=12.345678 s · 1 Jan 2001 00:00:00", "Transfer ID=42", "Device=Pad",
                                      "Interface=2", "Endpoint=0x81 (IN)", "Transfer Type=Interrupt",
                                      "Requested Length=64", "Payload Size=8 B", "Duration=0.123 ms (submit → completion)",
                                      "Capture Source=" + std::string(title(CaptureSourceKind::interfaceMonitor)),
                                      "Origin=Poll \"x\""}));

  // No wall clock, no origin, missing facts, a truncated payload.
  TransferEvent missing = testing::transferAt(1);
  missing.interfaceNumber = Observed<std::int64_t>::notSupported();
  missing.endpointAddress = Observed<std::uint8_t>::unavailable();
  missing.payload = PayloadState::captured(Bytes(64, 0), 512);
  missing.actualLength = std::int64_t{64};
  const auto facts = rows(missing, "ignored without a wall clock");
  ASSERT_EQ(facts.size(), 10u);
  EXPECT_EQ(facts[0], "Timestamp=1.000000 s");
  EXPECT_EQ(facts[3], "Interface=Not Supported");
  EXPECT_EQ(facts[4], "Endpoint=? (OUT)");
  EXPECT_EQ(facts[5], "Transfer Type=Unavailable");
  EXPECT_EQ(facts[6], "Requested Length=Unavailable");
  EXPECT_EQ(facts[7], "Payload Size=64… B (truncated by the capture)");
  EXPECT_EQ(facts[8], "Duration=Unavailable");

  TransferEvent nothing = testing::transferAt(1);
  EXPECT_EQ(rows(nothing)[7], "Payload Size=— B");
}

TEST(TransferDetailText, SetupVerdictsAndStages) {
  struct Case {
    SetupPacket setup;
    std::string verdict;
    std::string_view symbol;
    td::Tone tone;
  };
  const std::vector<Case> cases = {
      {{0x80, 0x06, 0x0100, 0x0000, 18}, "Standard request, decoded per USB 2.0 §9.4.3.", "checkmark.seal", td::Tone::green},
      {{0xA1, 0x01, 0x0100, 0x0000, 18},
       "Class request (Unknown class). Its meaning is defined by the class specification; not decoded here.",
       "info.circle",
       td::Tone::secondary},
      {{0xC0, 0x01, 0x0000, 0x0000, 18},
       "Vendor request. Its meaning isn't confirmed by any specification Pollwick has.",
       "questionmark.diamond",
       td::Tone::orange},
      {{0xE0, 0x01, 0x0000, 0x0000, 18}, "Reserved or unknown request.", "exclamationmark.triangle", td::Tone::orange},
  };
  for (const auto& c : cases) {
    const auto breakdown = td::setupBreakdown(controlIn(c.setup));
    ASSERT_TRUE(breakdown);
    EXPECT_EQ(breakdown->verdict, c.verdict);
    EXPECT_EQ(breakdown->verdictSymbol, c.symbol);
    EXPECT_EQ(breakdown->verdictTone, c.tone);
    EXPECT_EQ(breakdown->decoding.fields.size(), 8u);
  }

  TransferEvent unobserved = controlIn({0x80, 0x06, 0x0100, 0x0000, 18});
  unobserved.actualLength = Observed<std::int64_t>::unavailable();
  const auto in = td::setupBreakdown(unobserved);
  EXPECT_EQ(in->dataStage, "Data stage: IN, ? of 18 bytes");
  EXPECT_EQ(in->statusStage, "Status stage: OUT");
  EXPECT_EQ(td::setupBreakdown(controlIn({0x80, 0x06, 0x0100, 0x0000, 18}))->dataStage,
            "Data stage: IN, 8 of 18 bytes");
  const auto out = td::setupBreakdown(controlIn({0x21, 0x09, 0x0200, 0x0000, 4}));
  EXPECT_EQ(out->dataStage, "Data stage: OUT, 4 bytes");
  const auto none = td::setupBreakdown(controlIn({0x00, 0x09, 0x0001, 0x0000, 0}));
  EXPECT_EQ(none->dataStage, "Data stage: none");
  EXPECT_EQ(none->statusStage, "Status stage: IN");
  EXPECT_FALSE(td::setupBreakdown(interruptIn()));
}

TEST(TransferDetailText, Status) {
  struct Case {
    Observed<CompletionStatus> status;
    std::optional<std::int64_t> code;
    std::string_view symbol;
    td::Tone tone;
    std::string_view word;
    std::string codeText;
  };
  const std::vector<Case> cases = {
      {CompletionStatus::success, std::nullopt, "checkmark.circle.fill", td::Tone::green, "Success", ""},
      {CompletionStatus::stall, -1, "xmark.octagon.fill", td::Tone::red, "Stall", "0xFFFFFFFF"},
      {CompletionStatus::timeout, (std::int64_t{1} << 32) + 5, "xmark.octagon.fill", td::Tone::red, "Timeout",
       "0x00000005"},
      {CompletionStatus::cancelled, 0, "questionmark.circle", td::Tone::secondary, "Cancelled", "0x00000000"},
      {Observed<CompletionStatus>::unavailable(), std::nullopt, "questionmark.circle", td::Tone::secondary,
       "Unavailable", ""},
      {Observed<CompletionStatus>::notSupported(), std::nullopt, "questionmark.circle", td::Tone::secondary,
       "Not Supported", ""},
  };
  for (const auto& c : cases) {
    TransferEvent e = interruptIn();
    e.status = c.status;
    e.statusCode = c.code;
    const auto line = td::statusLine(e);
    EXPECT_EQ(line.symbol, c.symbol) << c.word;
    EXPECT_EQ(line.tone, c.tone) << c.word;
    EXPECT_EQ(line.word, c.word);
    EXPECT_EQ(line.code, c.codeText) << c.word;
    EXPECT_EQ(line.text, "");
  }
  TransferEvent e = interruptIn();
  e.statusText = SharedText("LIBUSB_ERROR_PIPE <b>");
  EXPECT_EQ(td::statusLine(e).text, "LIBUSB_ERROR_PIPE <b>");
}

ResponseDecoder decoder(std::string name, std::uint8_t first, VerificationStatus verification) {
  ResponseDecoder d;
  d.name = std::move(name);
  d.direction = IN;
  d.prefix = {first};
  d.verification = verification;
  ResponseDecoder::Field field;
  field.name = "Buttons";
  field.offset = 0;
  field.size = 1;
  d.fields.push_back(field);
  return d;
}

TEST(TransferDetailText, DecodedFieldsTakeTheFirstMatchOnly) {
  DeviceProfile first;
  first.decoders = {decoder("Other", 0x7F, VerificationStatus::verified), decoder("Report", 0x01, VerificationStatus::candidate)};
  DeviceProfile second;
  second.decoders = {decoder("Second", 0x01, VerificationStatus::verified)};
  const std::vector<DeviceProfile> profiles{first, second};

  const auto decoded = td::decodedFields(interruptIn(), profiles);
  EXPECT_EQ(decoded.decoderLine, "Decoder \"Report\" (Candidate)");
  ASSERT_EQ(decoded.rows.size(), 1u);
  EXPECT_EQ(decoded.rows[0].label, "Buttons");
  EXPECT_EQ(decoded.rows[0].value, "1  [01]");
  EXPECT_TRUE(decoded.message.empty());

  // Withheld or unavailable payloads never decode, whatever would match.
  TransferEvent withheld = interruptIn();
  withheld.payload = PayloadState::withheld("policy");
  EXPECT_EQ(td::decodedFields(withheld, profiles).message, td::noDecoderMessage);
  TransferEvent unavailable = controlIn({0x80, 0x06, 0x0100, 0, 18});
  unavailable.payload = PayloadState::unavailable();
  const auto withSetup = td::decodedFields(unavailable, profiles);
  EXPECT_EQ(withSetup.message, td::seeSetupMessage);
  EXPECT_TRUE(withSetup.decoderLine.empty());
  EXPECT_TRUE(withSetup.rows.empty());
}

TEST(TransferDetailText, PayloadArea) {
  TransferEvent withheld = interruptIn();
  withheld.payload = PayloadState::withheld("input device policy");
  TransferEvent unavailable = interruptIn();
  unavailable.payload = PayloadState::unavailable();
  TransferEvent empty = interruptIn();
  empty.payload = PayloadState::captured({}, 0);
  TransferEvent truncated = interruptIn();
  truncated.payload = PayloadState::captured(Bytes(64, 0xAB), 512);

  EXPECT_EQ(td::payloadNotice(withheld)->title, "Payload Withheld");
  EXPECT_EQ(td::payloadNotice(withheld)->description, "Not recorded: input device policy. Length and timing are kept.");
  EXPECT_EQ(td::payloadNotice(unavailable)->title, "Payload Not Visible");
  EXPECT_EQ(td::payloadNotice(empty)->title, "No Data Stage");
  EXPECT_FALSE(td::payloadNotice(truncated));
  for (const auto* e : {&withheld, &unavailable, &empty}) EXPECT_FALSE(td::offersPayloadTools(*e));
  EXPECT_TRUE(td::offersPayloadTools(truncated));
  EXPECT_EQ(td::truncatedText(truncated), "Truncated by the capture: 64 of 512 bytes.");
  EXPECT_EQ(td::truncatedText(interruptIn()), "");

  TransferEvent bytes = interruptIn();
  bytes.payload = PayloadState::captured({0x00, 0xFB, 0xFF, 0x10}, 4);
  EXPECT_EQ(td::payloadCopyText(bytes, td::PayloadCopy::hex), "00 FB FF 10");
  EXPECT_EQ(td::payloadCopyText(bytes, td::PayloadCopy::cArray), "0x00, 0xFB, 0xFF, 0x10");
  EXPECT_EQ(td::payloadCopyText(bytes, td::PayloadCopy::base64), "APv/EA==");
  EXPECT_EQ(td::payloadCopyText(withheld, td::PayloadCopy::hex), "");
  EXPECT_EQ(td::compareLabel(interruptIn()), "#42");
}

TEST(TransferDetailText, NoteChangesOnlyWhenItsTrimmedTextDiffers) {
  EXPECT_FALSE(td::noteChanges("", std::nullopt));
  EXPECT_FALSE(td::noteChanges(" \n\t", std::nullopt));
  EXPECT_FALSE(td::noteChanges("  keep \n", std::string("keep")));
  EXPECT_TRUE(td::noteChanges("kept", std::nullopt));
  EXPECT_TRUE(td::noteChanges("  ", std::string("old")));
  EXPECT_TRUE(td::noteChanges("new", std::string("old")));
}

}  // namespace pollwick::transfer_detail_test
