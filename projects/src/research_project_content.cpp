#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "pollwick/core/json_impl.hpp"

#include "annotation_text.hpp"
#include "pollwick/capture/capture_document.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/projects/annotation_set.hpp"
#include "pollwick/projects/research_project.hpp"

namespace pollwick {
namespace {

// Walks a whole JSON document without building it and keeps the text of the
// top-level object's member "format". A document that is not JSON, whose top
// level is not an object, or whose "format" is missing, repeated or not a
// text gives nothing.
class FormatHeaderReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::optional<std::string> format() const {
    return topIsObject_ && !repeated_ ? format_ : std::nullopt;
  }

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool string(string_t& text) override {
    if (depth_ == 1 && atFormat_) format_ = text;
    atFormat_ = false;
    return true;
  }
  bool start_object(std::size_t) override {
    if (depth_ == 0) topIsObject_ = true;
    atFormat_ = false;
    ++depth_;
    return true;
  }
  bool key(string_t& key) override {
    if (depth_ == 1 && key == "format") {
      repeated_ = repeated_ || seenFormat_;
      seenFormat_ = true;
      atFormat_ = true;
    }
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    atFormat_ = false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool scalar() {
    atFormat_ = false;
    return true;
  }

  std::size_t depth_ = 0;
  bool topIsObject_ = false;
  bool seenFormat_ = false;
  bool repeated_ = false;
  bool atFormat_ = false;
  std::optional<std::string> format_;
};

bool startsWith(ByteSpan bytes, std::initializer_list<std::uint8_t> magic) {
  return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

[[noreturn]] void refuse(ResearchItemKind kind, std::string reason) {
  fail(ResearchProjectError::invalidContent(kind, std::move(reason)));
}

// The format of a JSON document whose tag passes `accepts`, else refused.
template <class Accepts>
std::string taggedDocument(ResearchItemKind kind, ByteSpan bytes, Accepts&& accepts, std::string_view reason) {
  const auto header = ResearchProject::readFormatHeader(bytes);
  if (!header || !accepts(header->format)) refuse(kind, std::string(reason));
  return header->format;
}

icu::UnicodeString unicodeOf(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string utf8Of(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// `text` (valid UTF-8) in normalisation form C.
icu::UnicodeString normalizedNFC(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || nfc == nullptr) return text;
  icu::UnicodeString out = nfc->normalize(text, status);
  return U_FAILURE(status) ? text : out;
}

// The user-perceived characters of `text`, each as its own text (a copy:
// nothing refers back into `text`).
std::vector<icu::UnicodeString> charactersOf(const icu::UnicodeString& text) {
  std::vector<icu::UnicodeString> characters;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !breaks) {
    // No break data: every code point counts as a character.
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
      characters.emplace_back(text, i, text.moveIndex32(i, 1) - i);
    }
    return characters;
  }
  breaks->setText(text);
  for (int32_t start = breaks->first(), end = breaks->next(); end != icu::BreakIterator::DONE;
       start = end, end = breaks->next()) {
    characters.emplace_back(text, start, end - start);
  }
  return characters;
}

// A letter (alphabetic) or a number (any numeric type) of any script.
bool isLetterOrNumber(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Names are made from file names and titles; nothing longer than this is
// looked at (far more than any name keeps).
constexpr std::size_t maxNameInputBytes = std::size_t{1} << 20;

// The longest prefix of valid UTF-8 `text` of at most `limit` bytes that
// does not end inside a sequence.
std::string_view cutAtCodePoint(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::optional<ResearchProject::FormatHeader> ResearchProject::readFormatHeader(ByteSpan bytes) {
  FormatHeaderReader reader;
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &reader);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (!parsed) return std::nullopt;
  if (auto format = reader.format()) return FormatHeader{std::move(*format)};
  return std::nullopt;
}

std::optional<std::string> ResearchProject::checkContent(ResearchItemKind kind, ByteSpan bytes) {
  switch (kind) {
    case ResearchItemKind::captures: {
      if (startsWith(bytes, {0xD4, 0xC3, 0xB2, 0xA1}) || startsWith(bytes, {0xA1, 0xB2, 0xC3, 0xD4}) ||
          startsWith(bytes, {0x4D, 0x3C, 0xB2, 0xA1}) || startsWith(bytes, {0xA1, 0xB2, 0x3C, 0x4D})) {
        return "pcap";
      }
      if (startsWith(bytes, {0x0A, 0x0D, 0x0D, 0x0A})) return "pcapng";
      std::string reason;
      try {
        (void)CaptureDocument::decode(bytes);
        return std::string(CaptureDocument::formatTag);
      } catch (const json::JSONFailure& failure) {
        reason = failure.error.message();
      } catch (const CaptureFileFailure& failure) {
        reason = failure.error.message();
      }
      refuse(kind, "it isn't a Pollwick capture, PCAP or PCAPNG file (" + reason + ")");
    }
    case ResearchItemKind::snapshots:
      return taggedDocument(
          kind, bytes, [](std::string_view format) { return format == "pollwick.export"; },
          "it isn't a Pollwick device export (format pollwick.export)");
    case ResearchItemKind::discovery:
      return taggedDocument(
          kind, bytes, [](std::string_view format) { return format == "pollwick.discovery"; },
          "it isn't a Command Discovery session (format pollwick.discovery)");
    case ResearchItemKind::notes: {
      const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      if (!isValidUTF8(text)) refuse(kind, "notes must be UTF-8 Markdown text");
      if (bytes.size() > maxNoteBytes) refuse(kind, "notes are limited to 16 MB");
      return "markdown";
    }
    case ResearchItemKind::annotations: {
      // The limit of annotation files read from disk, checked before the
      // bytes are decoded.
      if (bytes.size() > AnnotationSet::maxFileBytes) refuse(kind, "annotation files are limited to 64 MB");
      std::string reason;
      try {
        (void)AnnotationSet::decode(bytes);
        return std::string(AnnotationSet::formatTag);
      } catch (const AnnotationFileFailure& failure) {
        reason = failure.error.message();
      } catch (const json::JSONFailure& failure) {
        reason = failure.error.message();
      }
      refuse(kind, std::move(reason));
    }
    case ResearchItemKind::results:
      return taggedDocument(
          kind, bytes, [](std::string_view format) { return format.substr(0, 9) == "pollwick."; },
          "it isn't a Pollwick result file (JSON with a pollwick.* format)");
    case ResearchItemKind::attachments:
      return std::nullopt;
  }
  return std::nullopt;
}

std::string ResearchProject::safeFileStem(std::string_view text, std::size_t maxCharacters,
                                          std::optional<std::size_t> maxBytes) {
  const std::string valid = validUTF8(cutAtCodePoint(text, maxNameInputBytes));
  icu::UnicodeString kept;
  std::size_t count = 0;
  for (const icu::UnicodeString& character : charactersOf(normalizedNFC(unicodeOf(valid)))) {
    if (count == maxCharacters) break;
    const UChar32 first = character.char32At(0);
    const bool single = character.countChar32() == 1;
    icu::UnicodeString keep;
    if (single && first == U' ') {
      keep = icu::UnicodeString(u'_');
    } else if (single && (first == U'-' || first == U'_')) {
      keep = character;
    } else if (single && first == U'.') {
      if (count == 0) continue;  // leading dots go
      keep = character;
    } else if (isLetterOrNumber(first)) {
      keep = character;
    } else {
      continue;
    }
    kept += keep;
    ++count;
  }
  std::string stem = utf8Of(normalizedNFC(kept));
  if (maxBytes) stem = std::string(graphemesWithin(stem, *maxBytes));
  return stem.empty() ? "item" : stem;
}

std::string ResearchProject::newItemPath(ResearchItemKind kind, const UUID& id, std::string_view fileName) {
  std::string name = safeFileStem(fileName, itemFileStemLength);
  if (name.find('.') == std::string::npos) name += "." + std::string(defaultExtension(kind));
  const std::string prefix = annotation_text::lowercased(id.text().substr(0, 8)) + "-";

  // Long names in scripts of several bytes a character can pass the 255
  // bytes a file name may hold: the stem is shortened, by whole characters,
  // keeping a short extension.
  const std::size_t room = maxFileNameBytes - prefix.size();
  if (name.size() > room) {
    constexpr std::size_t maxExtensionBytes = 32;
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= maxExtensionBytes) {
      const std::string extension = name.substr(dot);
      std::string stem(graphemesWithin(std::string_view(name).substr(0, dot), room - extension.size()));
      name = (stem.empty() ? "item" : stem) + extension;
    } else {
      name = std::string(graphemesWithin(name, room));
    }
  }
  return std::string(rawValue(kind)) + "/" + prefix + name;
}

std::string ResearchProject::removingControlCharacters(std::string_view text) {
  const std::string valid = validUTF8(text);
  std::string out;
  out.reserve(valid.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(valid.data());
  const auto length = static_cast<std::size_t>(valid.size());
  std::size_t i = 0;
  while (i < length) {
    const std::size_t start = i;
    UChar32 c = 0;
    // Valid UTF-8: at most four bytes a code point, never ill-formed.
    int32_t offset = 0;
    const auto window = static_cast<int32_t>(std::min<std::size_t>(4, length - i));
    U8_NEXT(bytes + i, offset, window, c);
    i += static_cast<std::size_t>(offset);
    const auto category = u_charType(c);
    if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) continue;
    out.append(valid, start, i - start);
  }
  return out;
}

}  // namespace pollwick
