// Judging a definition: every finding with its place and plain sentence.

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "pollwick/core/hasher.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/vendor_protocols/vendor_protocol_definition.hpp"
#include "pollwick/core/byte_count_text.hpp"
#include "vendor_text.hpp"

namespace pollwick {

namespace {

using Definition = VendorProtocolDefinition;
using FieldType = Definition::FieldType;
using Severity = VendorProtocolIssue::Severity;
namespace Limits = VendorProtocolLimits;

// An optional sign, then decimal digits, within 64 bits: nothing else, no
// blanks, no hexadecimal.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return numberFromUntrimmedText(text);
}

class Validator {
 public:
  explicit Validator(const Definition& d) : d_(d) {}

  std::vector<VendorProtocolIssue> run() {
    checkDefinition();
    return std::move(issues_);
  }

 private:
  void error(std::string path, std::string message) {
    issues_.push_back({Severity::error, std::move(path), std::move(message)});
  }
  void warning(std::string path, std::string message) {
    issues_.push_back({Severity::warning, std::move(path), std::move(message)});
  }

  void nameCheck(std::string_view text, const std::string& path, bool required) {
    if (required && isBlankText(text)) error(path, "Must not be empty.");
    if (vendor_text::longerThan(text, Limits::maxNameLength)) {
      error(path, fmt::format("Longer than {}.", countedText(Limits::maxNameLength, "character", "characters")));
    }
  }

  void longTextCheck(const std::optional<std::string>& text, const std::string& path) {
    if (text && vendor_text::longerThan(*text, Limits::maxTextLength)) {
      error(path, fmt::format("Longer than {}.", countedText(Limits::maxTextLength, "character", "characters")));
    }
  }

  void rangeCheck(std::int64_t value, std::int64_t min, std::int64_t max, const std::string& path) {
    if (value < min || value > max) error(path, fmt::format("{} is outside {}…{}.", value, min, max));
  }

  void numberCheck(const std::optional<DefinitionNumber>& number, std::int64_t min, std::int64_t max,
                   const std::string& path) {
    if (!number) return;
    if (number->invalidText) {
      error(path, fmt::format("\"{}\" isn't a number (use 129 or \"0x81\").", *number->invalidText));
      return;
    }
    rangeCheck(number->value, min, max, path);
  }

  void checkDefinition() {
    if (d_.format != Definition::formatTag) error("format", "Must be \"pollwick.protocol\".");
    if (d_.formatVersion > Definition::currentVersion) {
      error("formatVersion", fmt::format("Version {} is newer than this version of Pollwick.", d_.formatVersion));
    }
    nameCheck(d_.name, "name", true);
    nameCheck(d_.version, "version", false);
    longTextCheck(d_.description, "description");
    longTextCheck(d_.source, "source");
    if (!d_.source || vendor_text::isBlankOfSpaces(*d_.source)) {
      warning("source", "Say where the layout comes from, so others can judge it.");
    }
    if (d_.device) {
      numberCheck(d_.device->vendorID, 0, 65535, "device.vendorID");
      numberCheck(d_.device->productID, 0, 65535, "device.productID");
    }

    if (d_.messages.empty()) error("messages", "At least one message is needed.");
    if (static_cast<std::int64_t>(d_.messages.size()) > Limits::maxMessages) {
      error("messages", fmt::format("More than {}.", countedText(Limits::maxMessages, "message", "messages")));
      return;
    }
    std::size_t fieldsTotal = 0;
    for (const auto& m : d_.messages) fieldsTotal += m.fields.size();
    if (static_cast<std::int64_t>(fieldsTotal) > Limits::maxFieldsTotal) {
      error("messages", fmt::format("More than {} in all.", countedText(Limits::maxFieldsTotal, "field", "fields")));
      return;
    }

    for (std::size_t i = 0; i < d_.messages.size(); ++i) checkMessage(d_.messages[i], fmt::format("messages[{}]", i));
    checkPairs();
  }

  void checkMessage(const Definition::Message& message, const std::string& m) {
    nameCheck(message.id, m + ".id", true);
    if (!ids_.insert(message.id).second) {
      error(m + ".id", fmt::format("\"{}\" is used by another message.", message.id));
    }
    nameCheck(message.name, m + ".name", true);
    longTextCheck(message.description, m + ".description");

    const Definition::Match& match = message.match;
    numberCheck(match.endpoint, 0, 255, m + ".match.endpoint");
    if (match.endpoint && !match.endpoint->invalidText && (match.endpoint->value & 0x7F) != 0 && match.direction) {
      const bool endpointIn = (match.endpoint->value & 0x80) != 0;
      const bool directionIn = *match.direction == TransferDirection::deviceToHost;
      if (endpointIn != directionIn) {
        error(m + ".match.direction",
              fmt::format("Endpoint {} is {}, but direction is {}.", match.endpoint->hexText(),
                          endpointIn ? "IN" : "OUT", directionIn ? "IN" : "OUT"));
      }
    }

    std::int64_t prefixBytes = 0;
    if (match.prefix) {
      if (const auto bytes = bytesFromHexText(*match.prefix)) {
        prefixBytes = static_cast<std::int64_t>(bytes->size());
        if (prefixBytes > Limits::maxPrefixBytes) {
          error(m + ".match.prefix", fmt::format("More than {} bytes.", Limits::maxPrefixBytes));
        }
      } else {
        error(m + ".match.prefix", "Not hex bytes (e.g. \"AA 55\").");
      }
    }
    if (match.mask) {
      if (const auto bytes = bytesFromHexText(*match.mask)) {
        if (!match.prefix) {
          error(m + ".match.mask", "A mask needs a prefix.");
        } else if (static_cast<std::int64_t>(bytes->size()) != prefixBytes) {
          error(m + ".match.mask",
                fmt::format("The mask has {} bytes; the prefix has {}.", bytes->size(), prefixBytes));
        }
      } else {
        error(m + ".match.mask", "Not hex bytes (e.g. \"FF F0\").");
      }
    }
    if (match.minLength) rangeCheck(*match.minLength, 0, Limits::maxMessageLength, m + ".match.minLength");
    if (match.maxLength) rangeCheck(*match.maxLength, 0, Limits::maxMessageLength, m + ".match.maxLength");
    if (match.minLength && match.maxLength && *match.maxLength < *match.minLength) {
      error(m + ".match",
            fmt::format("minLength {} is greater than maxLength {}.", *match.minLength, *match.maxLength));
    }
    if (match.maxLength && *match.maxLength < prefixBytes) {
      error(m + ".match.prefix", "The prefix is longer than maxLength.");
    }
    if (match.setup) {
      numberCheck(match.setup->bmRequestType, 0, 255, m + ".match.setup.bmRequestType");
      numberCheck(match.setup->bRequest, 0, 255, m + ".match.setup.bRequest");
      numberCheck(match.setup->wValue, 0, 65535, m + ".match.setup.wValue");
      numberCheck(match.setup->wIndex, 0, 65535, m + ".match.setup.wIndex");
      if (match.transferType && *match.transferType != TransferType::control) {
        error(m + ".match.setup", "A setup match needs transferType control (or none).");
      }
    }
    if (!match.endpoint && !match.direction && !match.transferType && !match.prefix && !match.minLength &&
        !match.maxLength && !match.setup) {
      warning(m + ".match", "Matches every transfer. Messages after it are never used.");
    }

    if (static_cast<std::int64_t>(message.fields.size()) > Limits::maxFieldsPerMessage) {
      error(m + ".fields", fmt::format("More than {}.", countedText(Limits::maxFieldsPerMessage, "field", "fields")));
      return;
    }
    std::set<std::string_view> names;
    for (std::size_t j = 0; j < message.fields.size(); ++j) {
      checkField(message.fields[j], match, names, fmt::format("{}.fields[{}]", m, j));
    }
  }

  void checkField(const Definition::Field& field, const Definition::Match& match, std::set<std::string_view>& names,
                  const std::string& f) {
    nameCheck(field.name, f + ".name", true);
    if (!names.insert(field.name).second) {
      warning(f + ".name", fmt::format("\"{}\" is used by another field of this message.", field.name));
    }
    longTextCheck(field.description, f + ".description");
    rangeCheck(field.offset, 0, Limits::maxOffset, f + ".offset");

    const std::string_view type = rawValue(field.type);
    if (isNumber(field.type)) {
      if (!field.length) {
        error(f + ".length", fmt::format("A {} field needs a length (1…{} bytes).", type, Limits::maxNumberBytes));
        return;
      }
      const std::int64_t length = *field.length;
      if (length < 1 || length > Limits::maxNumberBytes) {
        error(f + ".length", fmt::format("{} bytes; {} fields are 1…{} bytes.", length, type, Limits::maxNumberBytes));
        return;
      }
      const std::int64_t width = length * 8;
      if (field.bits) {
        const auto [start, count] = *field.bits;
        if (count < 1 || start < 0 || start >= width || count > width - start) {
          error(f + ".bits", fmt::format("Bits from {}, {} wide, don't fit in {} bits.", start, count, width));
        }
      }
      if (field.type == FieldType::flags) checkFlags(field, width, f);
      if (field.type == FieldType::enum_) checkValues(field, f);
      if (field.scale && (!std::isfinite(*field.scale) || *field.scale == 0)) {
        error(f + ".scale", "Must be a finite, non-zero number.");
      }
    } else {
      if (field.length && (*field.length < 1 || *field.length > Limits::maxDataBytes)) {
        error(f + ".length", fmt::format("{} bytes; data fields are 1…{} bytes.", *field.length, Limits::maxDataBytes));
      }
      if (field.bits) error(f + ".bits", "Bit ranges apply to number fields only.");
      if (field.scale) warning(f + ".scale", fmt::format("Ignored for {} fields.", type));
    }
    if (field.unit && vendor_text::longerThan(*field.unit, 32)) error(f + ".unit", "Longer than 32 characters.");
    if (match.maxLength && field.offset >= 0 && field.offset <= Limits::maxOffset) {
      const std::int64_t extent = field.length.value_or(1);
      if (extent >= 0 && extent <= Limits::maxDataBytes && *match.maxLength < field.offset + extent) {
        warning(f, fmt::format("Lies beyond maxLength {}, so it is never present.", *match.maxLength));
      }
    }
  }

  void checkFlags(const Definition::Field& field, std::int64_t width, const std::string& f) {
    if (!field.flags) return;
    if (static_cast<std::int64_t>(field.flags->size()) > Limits::maxNames) {
      error(f + ".flags", fmt::format("More than {}.", countedText(Limits::maxNames, "name", "names")));
    }
    const std::int64_t limit = field.bits ? field.bits->count : width;
    // The last bit number, held at the 64-bit limit.
    const std::int64_t last = limit == std::numeric_limits<std::int64_t>::min() ? limit : limit - 1;
    for (const auto& [key, name] : *field.flags) {
      const auto bit = decimalInteger(key);
      if (!bit || *bit < 0 || *bit >= limit) {
        error(f + ".flags", fmt::format("\"{}\" isn't a bit number 0…{}.", key, last));
      }
    }
  }

  void checkValues(const Definition::Field& field, const std::string& f) {
    if (!field.values || field.values->empty()) {
      warning(f + ".values", "An enum field without value names shows numbers only.");
      return;
    }
    if (static_cast<std::int64_t>(field.values->size()) > Limits::maxNames) {
      error(f + ".values", fmt::format("More than {}.", countedText(Limits::maxNames, "name", "names")));
    }
    for (const auto& [key, name] : *field.values) {
      if (!numberFromUntrimmedText(key)) error(f + ".values", fmt::format("\"{}\" isn't a number.", key));
    }
  }

  void checkPairs() {
    if (!d_.pairs) return;
    const auto& pairs = *d_.pairs;
    std::size_t examined = pairs.size();
    if (static_cast<std::int64_t>(pairs.size()) > Limits::maxPairs) {
      error("pairs", fmt::format("More than {} pairs.", Limits::maxPairs));
      examined = static_cast<std::size_t>(Limits::maxPairs);
    }
    for (std::size_t k = 0; k < examined; ++k) {
      const auto& pair = pairs[k];
      const std::string q = fmt::format("pairs[{}]", k);
      if (!ids_.contains(pair.request)) {
        error(q + ".request", fmt::format("No message has id \"{}\".", pair.request));
      }
      if (!ids_.contains(pair.response)) {
        error(q + ".response", fmt::format("No message has id \"{}\".", pair.response));
      }
      if (pair.request == pair.response) error(q, "Request and response must be different messages.");
      if (pair.maxDelayMs) rangeCheck(*pair.maxDelayMs, 1, Limits::maxDelayMs, q + ".maxDelayMs");
    }
  }

  const Definition& d_;
  std::vector<VendorProtocolIssue> issues_;
  std::unordered_set<std::string, TextHash, std::equal_to<>> ids_;
};

}  // namespace

std::vector<VendorProtocolIssue> VendorProtocolDefinition::validate() const { return Validator(*this).run(); }

bool VendorProtocolDefinition::isValid() const {
  for (const VendorProtocolIssue& issue : validate()) {
    if (issue.severity == Severity::error) return false;
  }
  return true;
}

}  // namespace pollwick
