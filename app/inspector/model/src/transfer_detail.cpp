#include "pollwick/app_inspector/transfer_detail.hpp"

#include <iterator>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "pollwick/app_inspector/transfer_texts.hpp"
#include "pollwick/app_shell/device_fact_texts.hpp"
#include "pollwick/core/base64.hpp"
#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/core/white_space.hpp"

namespace pollwick::transfer_detail {

namespace transfer_detail_texts {

template <class T>
std::string_view missingWord(const Observed<T>& value) {
  return value.isNotSupported() ? device_texts::notSupportedText : device_texts::unavailableText;
}

}  // namespace transfer_detail_texts

std::string_view directionWord(TransferDirection direction) {
  return direction == TransferDirection::deviceToHost ? "IN" : "OUT";
}

std::string_view typeWord(const Observed<TransferType>& type) {
  if (const auto* t = type.get()) return title(*t);
  return transfer_detail_texts::missingWord(type);
}

std::string_view statusWord(const Observed<CompletionStatus>& status) {
  if (const auto* s = status.get()) return title(*s);
  return transfer_detail_texts::missingWord(status);
}

std::string headerTitle(const TransferEvent& event) {
  const std::string_view way = event.direction == TransferDirection::deviceToHost ? "Device → Host" : "Host → Device";
  return fmt::format("#{} · {}", event.id, way);
}

std::string headerSubtitle(const TransferEvent& event) {
  return fmt::format("EP {} / {} {}", event.endpointText(), typeWord(event.transferType), directionWord(event.direction));
}

std::string summaryText(const TransferEvent& event) {
  std::string out =
      fmt::format("#{} {:.6f} s EP {} {} {} {} B {}", event.id, event.timestamp, event.endpointText(),
                  directionWord(event.direction), typeWord(event.transferType), event.byteCount(), statusWord(event.status));
  if (const auto* captured = event.payload.capturedPayload()) {
    out += '\n';
    out += Hex::string(ByteSpan(captured->bytes), " ");
  }
  return out;
}

std::vector<device_texts::Fact> metadataFacts(const TransferEvent& event, std::string_view wallClock) {
  using device_texts::observedText;
  const auto decimal = [](std::int64_t v) { return fmt::format("{}", v); };
  std::vector<device_texts::Fact> facts;
  std::string timestamp = fmt::format("{:.6f} s", event.timestamp);
  if (event.wallClock && !wallClock.empty()) fmt::format_to(std::back_inserter(timestamp), " · {}", wallClock);
  facts.push_back({"Timestamp", std::move(timestamp), {}});
  facts.push_back({"Transfer ID", fmt::format("{}", event.id), {}});
  facts.push_back({"Device", event.deviceLabel.str(), {}});
  facts.push_back({"Interface", observedText(event.interfaceNumber, decimal), {}});
  facts.push_back({"Endpoint", fmt::format("{} ({})", event.endpointText(), directionWord(event.direction)), {}});
  facts.push_back({"Transfer Type", std::string(typeWord(event.transferType)), {}});
  facts.push_back({"Requested Length", observedText(event.requestedLength, decimal), {}});
  std::string size = transferLengthText(event) + " B";
  if (event.payload.isTruncated()) size += " (truncated by the capture)";
  facts.push_back({"Payload Size", std::move(size), {}});
  facts.push_back({"Duration", observedText(event.duration,
                                            [](double s) { return fmt::format("{:.3f} ms (submit → completion)", s * 1000); }),
                   {}});
  facts.push_back({"Capture Source", std::string(title(event.source)), {}});
  if (!event.origin.empty()) facts.push_back({"Origin", event.origin.str(), {}});
  return facts;
}

std::optional<SetupBreakdown> setupBreakdown(const TransferEvent& event) {
  if (!event.setup) return std::nullopt;
  SetupBreakdown out;
  std::optional<std::int64_t> actual;
  if (const auto* a = event.actualLength.get()) actual = *a;
  out.decoding = ControlTransferDecoding::decode(*event.setup, actual, std::nullopt);
  std::visit(
      [&](const auto& basis) {
        using B = std::decay_t<decltype(basis)>;
        using Basis = ControlTransferDecoding::Basis;
        if constexpr (std::is_same_v<B, Basis::UsbStandard>) {
          out.verdict = fmt::format("Standard request, decoded per USB 2.0 §{}.", basis.section);
          out.verdictSymbol = "checkmark.seal";
          out.verdictTone = Tone::green;
        } else if constexpr (std::is_same_v<B, Basis::ClassSpecific>) {
          out.verdict = fmt::format(
              "Class request ({}). Its meaning is defined by the class specification; not decoded here.", basis.className);
          out.verdictSymbol = "info.circle";
          out.verdictTone = Tone::secondary;
        } else if constexpr (std::is_same_v<B, Basis::VendorUnconfirmed>) {
          out.verdict = "Vendor request. Its meaning isn't confirmed by any specification Pollwick has.";
          out.verdictSymbol = "questionmark.diamond";
          out.verdictTone = Tone::orange;
        } else {
          out.verdict = "Reserved or unknown request.";
          out.verdictSymbol = "exclamationmark.triangle";
          out.verdictTone = Tone::orange;
        }
      },
      out.decoding.basis.value);
  std::visit(
      [&](const auto& stage) {
        using S = std::decay_t<decltype(stage)>;
        using Stage = ControlTransferDecoding::DataStage;
        if constexpr (std::is_same_v<S, Stage::DeviceToHost>) {
          const std::string actualText = stage.actual ? fmt::format("{}", *stage.actual) : std::string("?");
          out.dataStage = fmt::format("Data stage: IN, {} of {} bytes", actualText, stage.requested);
        } else if constexpr (std::is_same_v<S, Stage::HostToDevice>) {
          out.dataStage = fmt::format("Data stage: OUT, {} bytes", stage.length);
        } else {
          out.dataStage = "Data stage: none";
        }
      },
      out.decoding.dataStage.value);
  out.statusStage = fmt::format("Status stage: {}", directionWord(out.decoding.statusStageDirection));
  return out;
}

std::string statusCodeText(std::int64_t code) {
  return fmt::format("0x{:08X}", static_cast<std::uint32_t>(static_cast<std::uint64_t>(code) & 0xFFFFFFFFu));
}

StatusLine statusLine(const TransferEvent& event) {
  StatusLine out;
  out.word = statusWord(event.status);
  const auto* status = event.status.get();
  if (status != nullptr && isFailure(*status)) {
    out.symbol = "xmark.octagon.fill";
    out.tone = Tone::red;
  } else if (status != nullptr && *status == CompletionStatus::success) {
    out.symbol = "checkmark.circle.fill";
    out.tone = Tone::green;
  } else {
    out.symbol = "questionmark.circle";
    out.tone = Tone::secondary;
  }
  if (event.statusCode) out.code = statusCodeText(*event.statusCode);
  if (event.statusText) out.text = event.statusText->str();
  return out;
}

DecodedFields decodedFields(const TransferEvent& event, const std::vector<DeviceProfile>& profiles) {
  DecodedFields out;
  if (const auto* captured = event.payload.capturedPayload()) {
    for (const auto& profile : profiles) {
      for (const auto& decoder : profile.decoders) {
        if (!decoder.matches(event)) continue;
        out.decoderLine = fmt::format("Decoder \"{}\" ({})", decoder.name, title(decoder.verification));
        for (auto& field : decoder.decode(ByteSpan(captured->bytes))) {
          out.rows.push_back({std::move(field.name), fmt::format("{}  [{}]", field.display, field.raw), {}});
        }
        return out;
      }
    }
  }
  out.message = event.setup ? seeSetupMessage : noDecoderMessage;
  return out;
}

std::optional<PayloadNotice> payloadNotice(const TransferEvent& event) {
  const auto& state = event.payload.state;
  if (const auto* withheld = std::get_if<WithheldPayload>(&state)) {
    return PayloadNotice{"Payload Withheld", "eye.slash",
                         fmt::format("Not recorded: {}. Length and timing are kept.", withheld->reason)};
  }
  if (std::holds_alternative<UnavailablePayload>(state)) {
    return PayloadNotice{"Payload Not Visible", "eye.trianglebadge.exclamationmark",
                         "This capture source can't see payload bytes."};
  }
  if (event.payload.capturedPayload()->bytes.empty()) {
    return PayloadNotice{"No Data Stage", "minus.rectangle", "This transfer carried no payload bytes."};
  }
  return std::nullopt;
}

bool offersPayloadTools(const TransferEvent& event) {
  const auto* captured = event.payload.capturedPayload();
  return captured != nullptr && !captured->bytes.empty();
}

std::string truncatedText(const TransferEvent& event) {
  if (!event.payload.isTruncated()) return {};
  const auto* captured = event.payload.capturedPayload();
  return fmt::format("Truncated by the capture: {} of {} bytes.", captured->bytes.size(), captured->originalLength);
}

std::string compareLabel(const TransferEvent& partner) { return fmt::format("#{}", partner.id); }

std::string payloadCopyText(const TransferEvent& event, PayloadCopy form) {
  const auto* captured = event.payload.capturedPayload();
  if (captured == nullptr) return {};
  const ByteSpan bytes(captured->bytes);
  switch (form) {
    case PayloadCopy::hex: return Hex::string(bytes, " ");
    case PayloadCopy::cArray: return Hex::cArrayText(bytes);
    case PayloadCopy::base64: return Base64::encode(bytes);
  }
  return {};
}

bool noteChanges(std::string_view text, const std::optional<std::string>& stored) {
  return trimmedWhiteSpace(text) != stored.value_or(std::string());
}

}  // namespace pollwick::transfer_detail
