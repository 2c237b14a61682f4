#include "pollwick/usb_decoding/hid.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/usb_decoding/usb_codes.hpp"
#include "pollwick/core/byte_count_text.hpp"

#include "hid_items.hpp"
#include "hid_texts.hpp"
#include "texts.hpp"

namespace pollwick {
namespace {

namespace hid = usb_decoding_detail::hid;

constexpr DescriptorText hidDescriptorReference = DescriptorText::fixed("HID 1.11 §6.2.1");
constexpr DescriptorText reportReference = DescriptorText::fixed("HID 1.11 §6.2.2");
constexpr DescriptorText longItemReference = DescriptorText::fixed("HID 1.11 §6.2.2.3");
constexpr std::uint8_t reportDescriptorType = 0x22;

// Data sizes by the size code of a short item's prefix.
constexpr std::array<std::int64_t, 4> dataSizes{0, 1, 2, 4};

// The texts every item repeats, made once and kept for the life of the
// program: the prefix byte shown in hex and the bit runs of each prefix.
struct PrefixTexts {
  std::array<std::string, 256> hex;
  std::array<BitRuns, 256> bits;
};

const PrefixTexts& prefixTexts() {
  static const PrefixTexts* texts = [] {
    auto* t = new PrefixTexts;
    for (unsigned b = 0; b < 256; ++b) {
      const auto prefix = static_cast<std::uint8_t>(b);
      t->hex[b] = Hex::prefixed(prefix, 2);
      t->bits[b] = HIDReportParser::prefixBits(prefix);
    }
    return t;
  }();
  return *texts;
}

DescriptorText prefixHex(std::uint8_t b) { return DescriptorText::fixed(prefixTexts().hex[b]); }

DescriptorIssue reportIssue(std::string message, std::int64_t offset, std::int64_t length,
                            DescriptorText reference = reportReference) {
  return {IssueSeverity::error, std::move(message), offset, length, std::move(reference)};
}

DescriptorField missingField(DescriptorText name, std::int64_t offset, std::int64_t size, DescriptorText dataType) {
  DescriptorField f;
  f.name = std::move(name);
  f.offset = offset;
  f.size = size;
  f.display = DescriptorText::fixed(DescriptorBuilder::missingDisplay);
  f.meaning = DescriptorText::fixed(DescriptorBuilder::missingMeaning);
  f.dataType = std::move(dataType);
  return f;
}

DescriptorField byteField(DescriptorText name, std::int64_t offset, std::uint8_t value, DescriptorText display,
                          DescriptorText meaning) {
  DescriptorField f;
  f.name = std::move(name);
  f.offset = offset;
  f.size = 1;
  f.rawValue = value;
  f.display = std::move(display);
  f.meaning = std::move(meaning);
  f.dataType = "UInt8";
  return f;
}

// A collection whose End Collection hasn't been read yet. The items read
// inside it so far are the finished items from `firstItem` on.
struct OpenCollection {
  ParsedDescriptor item;
  std::size_t firstItem = 0;
};

class ReportParser {
 public:
  explicit ReportParser(ByteSpan bytes) : bytes_(bytes), n_(static_cast<std::int64_t>(bytes.size())) {}

  ParsedDescriptor run() {
    std::int64_t p = 0;
    while (p < n_) {
      const std::uint8_t b = byteAt(p);
      p = b == hid::longItemPrefix ? longItem(p) : shortItem(p, b);
    }
    closeRemainingCollections();
    // What is left are the top-level items.
    std::vector<ParsedDescriptor> topLevel = std::move(finished_);
    finished_.clear();

    ParsedDescriptor whole;
    whole.kind = DescriptorKind::hidReport;
    whole.name = "HID Report Descriptor";
    whole.summary = fmt::format("{} bytes", n_);
    whole.offset = 0;
    whole.length = n_;
    whole.children = std::move(topLevel);
    whole.reference = reportReference;
    return whole;
  }

 private:
  std::uint8_t byteAt(std::int64_t p) const { return bytes_[static_cast<std::size_t>(p)]; }

  // Reads the item at p; gives the position of the next item.
  std::int64_t longItem(std::int64_t p) {
    const std::int64_t s = p + 1 < n_ ? byteAt(p + 1) : 0;
    const std::int64_t length = std::min(n_ - p, s + 3);

    ParsedDescriptor item = newItem(p, length, longItemReference);
    item.name = "Long Item";
    item.summary = fmt::format("Long Item ({} bytes)", s);
    item.fields.reserve(s > 0 ? 4 : 3);
    item.fields.push_back(byteField("bPrefix", p, hid::longItemPrefix, prefixHex(hid::longItemPrefix), "Long item."));
    if (length >= 2) {
      item.fields.push_back(
          byteField("bDataSize", p + 1, static_cast<std::uint8_t>(s), usb_decoding_detail::decimalText(s), {}));
    } else {
      item.fields.push_back(missingField("bDataSize", p + 1, 1, "UInt8"));
    }
    if (length >= 3) {
      const std::uint8_t tag = byteAt(p + 2);
      item.fields.push_back(byteField("bLongItemTag", p + 2, tag, prefixHex(tag), {}));
    } else {
      item.fields.push_back(missingField("bLongItemTag", p + 2, 1, "UInt8"));
    }
    if (s > 0) {
      DescriptorField data;
      data.name = "data";
      data.offset = p + 3;
      data.size = std::max<std::int64_t>(length - 3, 0);
      data.display = data.size > 0 ? DescriptorText(Hex::string(bytes_.subspan(static_cast<std::size_t>(p + 3),
                                                                                 static_cast<std::size_t>(data.size)),
                                                                  " "))
                                   : DescriptorText::fixed(DescriptorBuilder::missingDisplay);
      data.dataType = "bytes";
      item.fields.push_back(std::move(data));
    }
    if (s + 3 > n_ - p) item.issues.push_back(reportIssue("Long item is truncated.", p, length, longItemReference));
    appendItem(std::move(item));
    return p + s + 3;
  }

  std::int64_t shortItem(std::int64_t p, std::uint8_t b) {
    const std::int64_t d = dataSizes[b & 3];
    const auto type = static_cast<std::uint8_t>((b >> 2) & 3);
    const auto tag = static_cast<std::uint8_t>(b >> 4);
    const std::int64_t r = n_ - p - 1;
    const std::int64_t length = 1 + std::min(d, r);

    ParsedDescriptor item = newItem(p, length, reportReference);
    item.fields.reserve(d > 0 ? 2 : 1);
    item.fields.push_back({"Prefix", p, 1, b, DescriptorText::fixed(prefixTexts_.hex[b]), {}, "UInt8",
                           prefixTexts_.bits[b]});

    const bool present = d == 0 || r >= d;
    std::uint64_t value = 0;
    if (!present) {
      item.issues.push_back(reportIssue(
          fmt::format("The item needs {} but only {} remain.", countedText(d, "data byte", "data bytes"), r), p, length));
    } else {
      for (std::int64_t i = d; i > 0; --i) value = (value << 8) | byteAt(p + i);
    }
    item.name = hid::itemNameText(type, tag);
    const bool isEnd = type == hid::main && tag == hid::endCollectionTag;
    if (d > 0) {
      // The summary is the name and the value text in parentheses.
      text_.clear();
      usb_decoding_detail::append(text_, item.name);
      usb_decoding_detail::append(text_, " (");
      const std::size_t textStart = text_.size();
      if (present) {
        hid::appendValueText(text_, type, tag, value, d, usagePage_);
      } else {
        usb_decoding_detail::append(text_, DescriptorBuilder::missingDisplay);
      }
      const std::size_t textEnd = text_.size();
      text_.push_back(')');
      const std::string_view shown(text_.data() + textStart, textEnd - textStart);
      item.summary = isEnd ? item.name : usb_decoding_detail::textOf(text_);
      const DescriptorText dataType = usb_decoding_detail::dataTypeForSize(d);
      if (present) {
        item.fields.push_back(
            {"Data", p + 1, d, value, DescriptorText(shown), hid::itemMeaningText(type, tag), dataType, {}});
      } else {
        item.fields.push_back(missingField("Data", p + 1, d, dataType));
      }
    } else {
      item.summary = item.name;
    }
    if (type == hid::reservedType) item.issues.push_back(reportIssue("Reserved item type.", p, 1));
    if (b < 0x10 && type == hid::global && present) usagePage_ = value;

    if (isEnd) {
      endCollection(std::move(item), p + length);
    } else if (type == hid::main && tag == hid::collectionTag) {
      open_.push_back({std::move(item), finished_.size()});
    } else {
      appendItem(std::move(item));
    }
    return p + d + 1;
  }

  ParsedDescriptor newItem(std::int64_t p, std::int64_t length, DescriptorText reference) const {
    ParsedDescriptor item;
    item.kind = DescriptorKind::hidReport;
    item.offset = p;
    item.length = length;
    item.reference = reference;
    return item;
  }

  void endCollection(ParsedDescriptor&& end, std::int64_t endOfItem) {
    if (open_.empty()) {
      end.issues.push_back(reportIssue("End Collection without a matching Collection.", end.offset, 1));
      appendItem(std::move(end));
      return;
    }
    finished_.push_back(std::move(end));
    OpenCollection closing = std::move(open_.back());
    open_.pop_back();
    closing.item.children = takeItemsFrom(closing.firstItem);
    closing.item.length = endOfItem - closing.item.offset;
    appendItem(std::move(closing.item));
  }

  void closeRemainingCollections() {
    while (!open_.empty()) {
      OpenCollection closing = std::move(open_.back());
      open_.pop_back();
      ParsedDescriptor& c = closing.item;
      c.issues.push_back(reportIssue("Collection isn't closed by an End Collection.", c.offset, 1));
      c.children = takeItemsFrom(closing.firstItem);
      if (!c.children.empty()) {
        const ParsedDescriptor& last = c.children.back();
        c.length = last.offset + last.length - c.offset;
      }
      appendItem(std::move(c));
    }
  }

  // Items stand in buffer order at every level: an item belongs to the
  // innermost open collection, or to the top level when none is open.
  void appendItem(ParsedDescriptor&& item) { finished_.push_back(std::move(item)); }

  // The finished items from `first` on, in a list of their own.
  std::vector<ParsedDescriptor> takeItemsFrom(std::size_t first) {
    std::vector<ParsedDescriptor> items;
    items.reserve(finished_.size() - first);
    for (std::size_t i = first; i < finished_.size(); ++i) items.push_back(std::move(finished_[i]));
    finished_.resize(first);
    return items;
  }

  ByteSpan bytes_;
  std::int64_t n_;
  const PrefixTexts& prefixTexts_ = prefixTexts();
  std::uint64_t usagePage_ = 0;
  std::vector<OpenCollection> open_;
  // The finished items of every open level, outermost first: the top-level
  // items, then those of each open collection from its firstItem on. One
  // list that grows to its largest size once, instead of a growing list per
  // collection.
  std::vector<ParsedDescriptor> finished_;
  // The text of the item being read.
  fmt::memory_buffer text_;
};

}  // namespace

namespace DescriptorParser {

ParsedDescriptor decodeHIDDescriptor(const ByteReader& reader, std::int64_t offset, std::int64_t length) {
  using usb_decoding_detail::ByteTextTable;
  static const auto& countryMeanings = ByteTextTable::make([](std::uint8_t v) {
    if (v == 0) return std::string("Not localized.");
    return fmt::format("Country code {} (HID 1.11 §6.2.1).", v);
  });
  static const auto& typeMeanings =
      ByteTextTable::make([](std::uint8_t v) { return USBCodes::descriptorTypeName(v) + " descriptor."; });

  DescriptorBuilder b(reader, offset, length, hidDescriptorReference);
  b.addHeader(0, true, 9);
  b.addField(
      "bcdHID", 2, 2, "BCD", [](std::uint64_t v) { return USBCodes::bcdVersion(static_cast<std::uint16_t>(v)); },
      [](std::uint64_t v) {
        return usb_decoding_detail::formatText("HID specification release {}.",
                                               USBCodes::bcdVersion(static_cast<std::uint16_t>(v)));
      });
  if (const auto country = b.addField("bCountryCode", 4, 1, FieldDisplay::decimal, DescriptorText())) {
    b.fields.back().meaning = countryMeanings[static_cast<std::uint8_t>(*country)];
  }
  const auto count = b.addField("bNumDescriptors", 5, 1, FieldDisplay::decimal, DescriptorText());

  std::optional<std::uint64_t> reportLength;
  for (std::uint64_t i = 0; count && i < *count; ++i) {
    const auto r = static_cast<std::int64_t>(6 + 3 * i);
    if (b.length < r + 3) break;  // this entry and every later one don't fit
    const auto type =
        b.addField(usb_decoding_detail::formatText("bDescriptorType[{}]", i), r, 1, FieldDisplay::hex, DescriptorText());
    if (type) b.fields.back().meaning = typeMeanings[static_cast<std::uint8_t>(*type)];
    const auto entryLength = b.addField(usb_decoding_detail::formatText("wDescriptorLength[{}]", i), r + 1, 2,
                                        FieldDisplay::decimal, DescriptorText());
    if (entryLength) b.fields.back().meaning = usb_decoding_detail::formatText("{} bytes.", *entryLength);
    if (type == reportDescriptorType && entryLength) reportLength = entryLength;
  }
  if (count && b.length < 6 + 3 * static_cast<std::int64_t>(*count)) {
    b.raise(IssueSeverity::error,
            fmt::format("bNumDescriptors is {} but bLength only has room for {}.", *count, (b.length - 6) / 3), 5, 1);
  }
  DescriptorText summary =
      reportLength ? usb_decoding_detail::formatText("Report descriptor {} bytes", *reportLength) : "HID";
  return b.finish(DescriptorKind::hid, "HID Descriptor", std::move(summary));
}

}  // namespace DescriptorParser

namespace HIDReportParser {

ParsedDescriptor parse(const ByteReader& reader) { return ReportParser(reader.bytes()).run(); }

bool isReportDescriptor(ByteSpan bytes) {
  const auto n = static_cast<std::int64_t>(bytes.size());
  if (n == 0 || bytes[0] == hid::longItemPrefix || ((bytes[0] >> 2) & 3) != hid::global) return false;
  std::int64_t depth = 0;
  bool collection = false;
  std::int64_t p = 0;
  while (p < n) {
    const std::uint8_t b = bytes[static_cast<std::size_t>(p)];
    if (b == hid::longItemPrefix) {
      if (n - p < 3) return false;
      const std::int64_t size = bytes[static_cast<std::size_t>(p + 1)];
      if (size > n - p - 3) return false;
      p += 3 + size;
      continue;
    }
    const std::int64_t size = dataSizes[b & 3];
    if (size > n - p - 1) return false;
    const auto tag = static_cast<std::uint8_t>(b >> 4);
    switch ((b >> 2) & 3) {
      case hid::main:
        if (tag < hid::inputTag || tag > hid::endCollectionTag) return false;
        if (tag == hid::collectionTag) {
          ++depth;
          collection = true;
        } else if (tag == hid::endCollectionTag && --depth < 0) {
          return false;
        }
        break;
      case hid::global:
        if (tag > hid::popTag) return false;
        break;
      case hid::local:
        if (tag > hid::delimiterTag) return false;
        break;
      default:
        return false;
    }
    p += 1 + size;
  }
  return collection && depth == 0;
}

std::vector<BitField> prefixBits(std::uint8_t prefix) {
  static constexpr std::array<std::string_view, 4> typeNames{"Main.", "Global.", "Local.", "Reserved."};
  static constexpr std::array<std::string_view, 4> sizeTexts{"0 data bytes.", "1 data byte.", "2 data bytes.",
                                                              "4 data bytes."};
  const unsigned tag = prefix >> 4;
  const unsigned type = (prefix >> 2) & 3;
  const unsigned size = prefix & 3;
  std::vector<BitField> bits(3);
  bits[0] = {"bTag", 4, 4, tag, fmt::format("Tag {}.", tag), false, std::nullopt};
  bits[1] = {"bType", 2, 2, type, std::string(typeNames[type]), false, std::nullopt};
  bits[2] = {"bSize", 0, 2, size, std::string(sizeTexts[size]), false, std::nullopt};
  return bits;
}

}  // namespace HIDReportParser
}  // namespace pollwick
