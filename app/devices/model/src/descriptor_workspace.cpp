#include "pollwick/app_devices/descriptor_workspace.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "pollwick/core/bytes/integrity.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {

const DescriptorAnalysis& DescriptorDecodeCache::analysis(const DescriptorBlob& blob, std::optional<bool> superSpeed) {
  const auto stringIndex = stringIndexFor(blob);
  const bool same = stamp_ && stamp_->kind == blob.kind && stamp_->superSpeed == superSpeed &&
                    stamp_->stringIndex == stringIndex && stamp_->bytes == blob.bytes;
  if (!same) {
    if (stamp_) retired_ = std::move(analysis_);
    analysis_ = DescriptorParser::parse(blob.bytes, blob.kind, superSpeed, stringIndex);
    all_ = analysis_.allDescriptors();
    stamp_ = Stamp{blob.bytes, blob.kind, superSpeed, stringIndex};
    ++decodes_;
  }
  return analysis_;
}

std::optional<std::int64_t> stringIndexFor(const DescriptorBlob& blob) {
  if (blob.kind != DescriptorBufferKind::string) return std::nullopt;
  // Any index but 0 reads the strings as text.
  return blob.title == "String 0" ? 0 : 1;
}

std::optional<DescriptorAnalysis> DescriptorDecodeCache::takeRetired() {
  std::optional<DescriptorAnalysis> out = std::move(retired_);
  retired_.reset();
  return out;
}

const ParsedDescriptor* descriptorWithID(const std::vector<const ParsedDescriptor*>& all, std::string_view id) {
  // An id is "<offset>-<kind>": only descriptors at that offset are worth
  // making an id for (a report descriptor has tens of thousands).
  std::int64_t offset = 0;
  const auto dash = id.find('-');
  if (dash == std::string_view::npos ||
      std::from_chars(id.data(), id.data() + dash, offset).ptr != id.data() + dash) {
    return nullptr;
  }
  for (const ParsedDescriptor* d : all) {
    if (d->offset == offset && d->id() == id) return d;
  }
  return nullptr;
}

const ParsedDescriptor* shownDescriptor(const DescriptorAnalysis& analysis,
                                        const std::vector<const ParsedDescriptor*>& all,
                                        const std::optional<std::string>& selectedID) {
  if (selectedID) {
    if (const ParsedDescriptor* d = descriptorWithID(all, *selectedID)) return d;
  }
  if (analysis.descriptors.empty()) return nullptr;
  return &analysis.descriptors.front();
}

const DescriptorField* shownField(const ParsedDescriptor* descriptor, const std::optional<std::string>& selectedID) {
  if (!descriptor || !selectedID) return nullptr;
  for (const DescriptorField& f : descriptor->fields) {
    if (f.id() == *selectedID) return &f;
  }
  return nullptr;
}

// ---- The choice and its publishing rules ----

DescriptorChoice::DescriptorChoice(DescriptorBlob blob, std::optional<bool> superSpeed, Publisher publish)
    : blob_(std::move(blob)), superSpeed_(superSpeed), publish_(std::move(publish)) {}

const DescriptorAnalysis& DescriptorChoice::analysis() { return cache_.analysis(blob_, superSpeed_); }

const std::vector<const ParsedDescriptor*>& DescriptorChoice::allDescriptors() {
  analysis();
  return cache_.allDescriptors();
}

const ParsedDescriptor* DescriptorChoice::shown() {
  const DescriptorAnalysis& a = analysis();
  return shownDescriptor(a, cache_.allDescriptors(), descriptorID_);
}

const DescriptorField* DescriptorChoice::shownFieldValue() { return shownField(shown(), fieldID_); }

void DescriptorChoice::cameOnScreen(const std::optional<DescriptorField>& inspected) {
  const ParsedDescriptor* d = shown();
  publish_.descriptor(d ? std::optional<ParsedDescriptor>(*d) : std::nullopt);
  if (!inspected) return;
  const bool shownHoldsIt =
      d != nullptr && std::find(d->fields.begin(), d->fields.end(), *inspected) != d->fields.end();
  if (!shownHoldsIt) publish_.field(std::nullopt);
}

void DescriptorChoice::selectDescriptor(std::optional<std::string> id) {
  if (id == descriptorID_) return;
  descriptorID_ = std::move(id);
  descriptorChanged();
}

void DescriptorChoice::selectField(std::optional<std::string> id) {
  if (id == fieldID_) return;
  fieldID_ = std::move(id);
  fieldChanged();
}

void DescriptorChoice::descriptorChanged() {
  const ParsedDescriptor* chosen = descriptorID_ ? descriptorWithID(allDescriptors(), *descriptorID_) : nullptr;
  publish_.descriptor(chosen ? std::optional<ParsedDescriptor>(*chosen) : std::nullopt);
  if (chosen && shownField(chosen, fieldID_) != nullptr) return;
  fieldID_.reset();
  publish_.field(std::nullopt);
}

void DescriptorChoice::fieldChanged() {
  const ParsedDescriptor* d = shown();
  publish_.descriptor(d ? std::optional<ParsedDescriptor>(*d) : std::nullopt);
  const DescriptorField* f = shownField(d, fieldID_);
  publish_.field(f ? std::optional<DescriptorField>(*f) : std::nullopt);
}

bool DescriptorChoice::selectAt(std::int64_t offset) {
  const auto location = analysis().fieldAt(offset);
  if (!location || location->descriptor == nullptr) return false;
  // Both ids are taken before either rule runs: the rules may re-decode
  // nothing, but they read the choice.
  std::string descriptorID = location->descriptor->id();
  std::optional<std::string> fieldID;
  if (location->field != nullptr) fieldID = location->field->id();
  selectDescriptor(std::move(descriptorID));
  selectField(std::move(fieldID));
  return true;
}

void DescriptorChoice::setBlob(DescriptorBlob blob, std::optional<bool> superSpeed) {
  const bool hadDescriptor = descriptorID_.has_value();
  const bool hadField = fieldID_.has_value();
  blob_ = std::move(blob);
  superSpeed_ = superSpeed;
  descriptorID_.reset();
  fieldID_.reset();
  if (hadField) fieldChanged();
  if (hadDescriptor) descriptorChanged();
}

std::optional<IssueSeverity> severityMark(const ParsedDescriptor& descriptor) {
  std::optional<IssueSeverity> mark;
  for (const DescriptorIssue& issue : descriptor.issues) {
    if (!mark || issue.severity > *mark) mark = issue.severity;
  }
  return mark;
}

namespace descriptor_workspace_texts {

std::string_view kindSymbol(DescriptorKind kind) {
  switch (kind) {
    case DescriptorKind::device:
    case DescriptorKind::deviceQualifier: return "cpu";
    case DescriptorKind::configuration:
    case DescriptorKind::otherSpeedConfiguration: return "square.stack.3d.up";
    case DescriptorKind::interface:
    case DescriptorKind::interfaceAssociation: return "square.split.2x1";
    case DescriptorKind::endpoint: return "arrow.left.arrow.right";
    case DescriptorKind::string:
    case DescriptorKind::stringLanguages: return "textformat";
    case DescriptorKind::hid:
    case DescriptorKind::hidReport: return "keyboard";
    case DescriptorKind::bos:
    case DescriptorKind::deviceCapability: return "list.bullet.rectangle";
    case DescriptorKind::superSpeedEndpointCompanion:
    case DescriptorKind::superSpeedPlusIsochEndpointCompanion: return "bolt";
    case DescriptorKind::classSpecificInterface:
    case DescriptorKind::classSpecificEndpoint: return "puzzlepiece";
    case DescriptorKind::vendorSpecific:
    case DescriptorKind::unknown: return "questionmark.square";
  }
  return "questionmark.square";
}

std::string_view severitySymbol(IssueSeverity severity) {
  switch (severity) {
    case IssueSeverity::info: return "info.circle";
    case IssueSeverity::warning: return "exclamationmark.triangle.fill";
    case IssueSeverity::error: return "xmark.octagon.fill";
  }
  return "info.circle";
}

std::string headerDetail(const ParsedDescriptor& descriptor) {
  return fmt::format("offset {} \xC2\xB7 {} bytes", descriptor.offset, descriptor.length);
}

std::string_view sourceSymbol(DataSource source) {
  return source == DataSource::deviceRequest ? "arrow.down.circle" : "internaldrive";
}

std::string_view sourceToolTip(DataSource source) {
  return isDeviceRequest(source) ? "Read from the device with a USB request."
                                 : "No USB bus traffic was needed for this data.";
}

std::string offsetText(std::int64_t offset) { return fmt::format("0x{:04X}", offset); }

const std::vector<FieldColumnInfo>& fieldColumns() {
  static const std::vector<FieldColumnInfo> columns{
      {FieldColumn::offset, "Offset", 56, 64, 80, true, false},
      {FieldColumn::size, "Size", 30, 36, 48, true, false},
      {FieldColumn::field, "Field", 140, 180, 0, true, false},
      {FieldColumn::value, "Value", 90, 150, 0, true, false},
      {FieldColumn::type, "Type", 60, 80, 110, false, true},
      {FieldColumn::meaning, "Meaning", 0, 0, 0, false, true},
  };
  return columns;
}

std::string fieldCell(const DescriptorField& field, FieldColumn column) {
  switch (column) {
    case FieldColumn::offset: return offsetText(field.offset);
    case FieldColumn::size: return fmt::format("{}", field.size);
    case FieldColumn::field: return field.name.str();
    case FieldColumn::value: return field.display.str();
    case FieldColumn::type: return field.dataType.str();
    case FieldColumn::meaning: return field.meaning.str();
  }
  return {};
}

std::string byteSummary(ByteSpan bytes) {
  std::string out = fmt::format("{} bytes", bytes.size());
  try {
    out += fmt::format(" \xC2\xB7 SHA-256 {}\xE2\x80\xA6", Integrity::sha256Hex(bytes).substr(0, 16));
  } catch (const Integrity::IntegrityFailure&) {
    // The count alone still tells the user what is shown.
  }
  return out;
}

std::string fieldLocation(const DescriptorField& field) {
  return fmt::format("{} @ 0x{:04X}, {}", field.name.str(), field.offset,
                     countedText(static_cast<std::int64_t>(field.size), "byte", "bytes"));
}

bool isMissingValue(const DescriptorField& field) { return field.display.str() == "Missing"; }

}  // namespace descriptor_workspace_texts
}  // namespace pollwick
