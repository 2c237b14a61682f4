#pragma once

// The transfer detail pane's texts, Qt-free: the header and the copied
// summary, the metadata rows, the setup packet's breakdown with its verdict
// and stages, the completion status, the payload decoded by the user's own
// profiles, the payload area's notices and copied texts, and the note rule.
// Every text is built from the transfer (and the profiles) alone; a fact the
// source did not report reads "Unavailable" or "Not Supported", never 0.
// Device labels, status texts, origins, decoder texts and notes are values
// to show as plain text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/app_ui_kit/fact.hpp"
#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/discovery_decoders/control_transfer_decoding.hpp"
#include "pollwick/profiles/device_profile.hpp"

namespace pollwick::transfer_detail {

// The colour a text or symbol is drawn in.
enum class Tone : std::uint8_t { primary, secondary, green, orange, red };

// ---- Empty state ----
inline constexpr std::string_view noSelectionTitle = "No Transfer Selected";
inline constexpr std::string_view noSelectionSymbol = "tablecells";
inline constexpr std::string_view noSelectionMessage = "Select a transfer in the list or click a mark in the timeline.";

// ---- Header ----
// "#42 · Device → Host".
std::string headerTitle(const TransferEvent& event);
// "EP 0x81 / Interrupt IN"; teal for IN, orange for OUT.
std::string headerSubtitle(const TransferEvent& event);
inline constexpr std::string_view actionsSymbol = "ellipsis.circle";
inline constexpr std::string_view actionsName = "Actions";
inline constexpr std::string_view addToDiscoveryTitle = "Add to Command Discovery";
inline constexpr std::string_view addToDiscoverySymbol = "plus.magnifyingglass";
inline constexpr std::string_view addToDiscoveryHelp = "Add to the current Command Discovery session";
inline constexpr std::string_view bookmarkTitle = "Bookmark";
inline constexpr std::string_view removeBookmarkTitle = "Remove Bookmark";
inline constexpr std::string_view copySummaryTitle = "Copy Summary";

// The words of the header, the summary and the metadata.
std::string_view directionWord(TransferDirection direction);  // "IN", "OUT"
std::string_view typeWord(const Observed<TransferType>& type);
std::string_view statusWord(const Observed<CompletionStatus>& status);

// "#42 12.345678 s EP 0x81 IN Interrupt 8 B Success", then, for a captured
// payload, a line feed and every captured byte as hex pairs.
std::string summaryText(const TransferEvent& event);

// ---- Sections ----
inline constexpr std::string_view metadataTitle = "Transfer Metadata";
inline constexpr std::string_view setupTitle = "USB Setup Packet";
inline constexpr std::string_view statusTitle = "Transfer Status";
inline constexpr std::string_view decodedTitle = "Decoded Fields";
inline constexpr std::string_view relatedTitle = "Related Transfers";
inline constexpr std::string_view annotationTitle = "Annotation";

// The metadata rows. `wallClock` is the transfer's date as the user's locale
// writes it (empty: none, or the transfer has no wall clock).
std::vector<device_texts::Fact> metadataFacts(const TransferEvent& event, std::string_view wallClock);

// ---- USB Setup Packet ----
struct SetupBreakdown {
  ControlTransferDecoding decoding;
  std::string verdict;
  std::string_view verdictSymbol;
  Tone verdictTone = Tone::secondary;
  std::string dataStage;    // "Data stage: IN, 18 of 18 bytes"
  std::string statusStage;  // "Status stage: OUT"
};
// Nothing for a transfer without a setup packet. Decoded against no
// interface class, with the observed actual length.
std::optional<SetupBreakdown> setupBreakdown(const TransferEvent& event);

// ---- Transfer Status ----
struct StatusLine {
  std::string_view symbol;
  Tone tone = Tone::secondary;
  std::string_view word;
  std::string code;  // "0x%08X" of the code's low 32 bits; empty: no code
  std::string text;  // the source's own status text; empty: none
};
StatusLine statusLine(const TransferEvent& event);
std::string statusCodeText(std::int64_t code);

// ---- Decoded Fields ----
struct DecodedFields {
  // `Decoder "<name>" (<verification>)`; empty when nothing was decoded.
  std::string decoderLine;
  std::vector<device_texts::Fact> rows;  // value: "<display>  [<raw>]"
  std::string_view message;              // when nothing was decoded
};
// The first decoder of the profiles (in their order, then decoder order)
// that matches a captured payload.
DecodedFields decodedFields(const TransferEvent& event, const std::vector<DeviceProfile>& profiles);
inline constexpr std::string_view noDecoderMessage =
    "No protocol decoder applies. Vendor-specific payloads stay raw bytes; pick an interpretation for a selection in "
    "the hex view.";
inline constexpr std::string_view seeSetupMessage = "See USB Setup Packet. The data stage is shown as bytes below.";

// ---- Payload area ----
inline constexpr std::string_view hexDumpTitle = "Hex Dump";
inline constexpr std::string_view compareTitle = "Compare with previous";
inline constexpr std::string_view compareHelp =
    "Highlight bytes that differ from the previous transfer with the same endpoint, direction and length";
inline constexpr std::string_view rawPayloadTitle = "Raw Payload";
inline constexpr std::string_view copyHexTitle = "Copy as Hex";
inline constexpr std::string_view copyCArrayTitle = "Copy as C Array";
inline constexpr std::string_view copyBase64Title = "Copy as Base64";

// Why a transfer has no bytes to show; nothing when it has some.
struct PayloadNotice {
  std::string_view title;
  std::string_view symbol;
  std::string description;
};
std::optional<PayloadNotice> payloadNotice(const TransferEvent& event);
// The switch and the copy menu: only for a captured payload of 1 byte or more.
bool offersPayloadTools(const TransferEvent& event);
// "Truncated by the capture: 64 of 512 bytes."; empty when complete.
std::string truncatedText(const TransferEvent& event);
// The comparison's label: "#<id>".
std::string compareLabel(const TransferEvent& partner);

enum class PayloadCopy : std::uint8_t { hex, cArray, base64 };
// All captured bytes (never a selection); empty for no captured payload.
std::string payloadCopyText(const TransferEvent& event, PayloadCopy form);

// ---- Annotation ----
inline constexpr std::string_view notePlaceholder = "Note for this transfer";
// Whether committing `text` changes the stored note: its trimmed form
// differs from the note (none reads as empty).
bool noteChanges(std::string_view text, const std::optional<std::string>& stored);

}  // namespace pollwick::transfer_detail
