#include "pollwick/usb_decoding/descriptor_model.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/saturating.hpp"

namespace pollwick {
namespace {

using JSON = nlohmann::json;

// Requires the view to be a JSON array and gives its length.
std::size_t arrayCount(const json::In& view) {
  if (!view.isArray()) view.fail(json::JSONError::Kind::typeMismatch, "expected an array");
  return view.size();
}

template <class T>
std::vector<T> readList(const json::In& view) {
  const std::size_t n = arrayCount(view);
  std::vector<T> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(T::fromJSON(view.at(i)));
  return out;
}

template <class List>
JSON writeList(const List& list) {
  JSON out = JSON::array();
  for (const auto& item : list) out.push_back(item.toJSON());
  return out;
}

constexpr auto descriptorKinds = enumTable<DescriptorKind>({
    {DescriptorKind::device, "device", {}},
    {DescriptorKind::deviceQualifier, "deviceQualifier", {}},
    {DescriptorKind::configuration, "configuration", {}},
    {DescriptorKind::otherSpeedConfiguration, "otherSpeedConfiguration", {}},
    {DescriptorKind::interface, "interface", {}},
    {DescriptorKind::endpoint, "endpoint", {}},
    {DescriptorKind::string, "string", {}},
    {DescriptorKind::stringLanguages, "stringLanguages", {}},
    {DescriptorKind::interfaceAssociation, "interfaceAssociation", {}},
    {DescriptorKind::hid, "hid", {}},
    {DescriptorKind::hidReport, "hidReport", {}},
    {DescriptorKind::bos, "bos", {}},
    {DescriptorKind::deviceCapability, "deviceCapability", {}},
    {DescriptorKind::superSpeedEndpointCompanion, "superSpeedEndpointCompanion", {}},
    {DescriptorKind::superSpeedPlusIsochEndpointCompanion, "superSpeedPlusIsochEndpointCompanion", {}},
    {DescriptorKind::classSpecificInterface, "classSpecificInterface", {}},
    {DescriptorKind::classSpecificEndpoint, "classSpecificEndpoint", {}},
    {DescriptorKind::vendorSpecific, "vendorSpecific", {}},
    {DescriptorKind::unknown, "unknown", {}},
});

constexpr auto issueSeverities = enumTable<IssueSeverity>({
    {IssueSeverity::info, "info", {}},
    {IssueSeverity::warning, "warning", {}},
    {IssueSeverity::error, "error", {}},
});

// Every stored field of a descriptor except its children.
ParsedDescriptor shallowCopy(const ParsedDescriptor& d) {
  ParsedDescriptor out;
  out.kind = d.kind;
  out.name = d.name;
  out.summary = d.summary;
  out.offset = d.offset;
  out.length = d.length;
  out.fields = d.fields;
  out.issues = d.issues;
  out.reference = d.reference;
  return out;
}

bool shallowEqual(const ParsedDescriptor& a, const ParsedDescriptor& b) {
  return a.kind == b.kind && a.name == b.name && a.summary == b.summary && a.offset == b.offset &&
         a.length == b.length && a.fields == b.fields && a.issues == b.issues && a.reference == b.reference &&
         a.children.size() == b.children.size();
}

JSON shallowJSON(const ParsedDescriptor& d) {
  JSON j = JSON::object();
  j["kind"] = descriptorKinds.toJSON(d.kind);
  j["name"] = d.name;
  j["summary"] = d.summary;
  j["offset"] = d.offset;
  j["length"] = d.length;
  j["fields"] = writeList(d.fields);
  j["issues"] = writeList(d.issues);
  j["children"] = JSON::array();
  j["reference"] = d.reference;
  return j;
}

ParsedDescriptor shallowFromJSON(const json::In& in) {
  ParsedDescriptor d;
  d.kind = descriptorKinds.read(in["kind"]);
  d.name = in["name"].string();
  d.summary = in["summary"].string();
  d.offset = in["offset"].int64();
  d.length = in["length"].int64();
  d.fields = readList<DescriptorField>(in["fields"]);
  d.issues = readList<DescriptorIssue>(in["issues"]);
  d.reference = in["reference"].string();
  return d;
}

// Calls visit(descriptor) for every descriptor of `roots` and below, in
// pre-order, without recursion.
template <class Visit>
void preOrder(const std::vector<ParsedDescriptor>& roots, Visit&& visit) {
  std::vector<const ParsedDescriptor*> stack;
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.push_back(&*it);
  while (!stack.empty()) {
    const ParsedDescriptor* d = stack.back();
    stack.pop_back();
    visit(*d);
    for (auto it = d->children.rbegin(); it != d->children.rend(); ++it) stack.push_back(&*it);
  }
}

}  // namespace

// MARK: - BitField

std::string BitField::bitsLabel() const {
  if (width == 1) return fmt::format("{}", lowBit);
  // A run read from a document may carry any width: the high bit saturates.
  return fmt::format("{}…{}", saturatingAdd(lowBit, saturatingAdd(width, -1)), lowBit);
}

std::uint64_t BitField::extract(std::uint64_t fieldValue, std::int64_t lowBit, std::int64_t width) {
  if (lowBit < 0 || lowBit > 63 || width < 1) return 0;
  const std::uint64_t shifted = fieldValue >> lowBit;
  if (width >= 64) return shifted;
  return shifted & ((std::uint64_t{1} << width) - 1);
}

std::string BitField::binaryText(std::uint64_t value) {
  if (value == 0) return "0";
  std::string out;
  while (value != 0) {
    out.push_back((value & 1) ? '1' : '0');
    value >>= 1;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

JSON BitField::toJSON() const {
  JSON j = JSON::object();
  j["name"] = name;
  j["lowBit"] = lowBit;
  j["width"] = width;
  j["value"] = value;
  j["meaning"] = meaning;
  j["isReserved"] = isReserved;
  if (violation) j["violation"] = *violation;
  return j;
}

BitField BitField::fromJSON(const json::In& in) {
  BitField b;
  b.name = in["name"].string();
  b.lowBit = in["lowBit"].int64();
  b.width = in["width"].int64();
  b.value = in["value"].uint64();
  b.meaning = in["meaning"].string();
  b.isReserved = in["isReserved"].boolean();
  if (auto v = in.optional("violation")) b.violation = v->string();
  return b;
}

// MARK: - BitRuns

BitRuns::BitRuns(std::vector<BitField> runs) : size_(runs.size()) {
  if (runs.empty()) return;
  auto shared = std::make_shared<BitField[]>(runs.size());
  std::move(runs.begin(), runs.end(), shared.get());
  runs_ = std::move(shared);
}

BitRuns::BitRuns(std::initializer_list<BitField> runs) : BitRuns(std::vector<BitField>(runs)) {}

bool operator==(const BitRuns& a, const BitRuns& b) {
  return a.runs_ == b.runs_ || std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool operator==(const BitRuns& a, const std::vector<BitField>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// MARK: - DescriptorField

std::string DescriptorField::id() const { return fmt::format("{}:{}", offset, name); }

ByteRange DescriptorField::byteRange() const { return {offset, saturatingAdd(offset, size)}; }

bool DescriptorField::isMissing() const {
  return !rawValue && dataType != "bytes" && dataType != "UTF-16LE" && dataType != "UUID";
}

JSON DescriptorField::toJSON() const {
  JSON j = JSON::object();
  j["name"] = name;
  j["offset"] = offset;
  j["size"] = size;
  if (rawValue) j["rawValue"] = *rawValue;
  j["display"] = display;
  j["meaning"] = meaning;
  j["dataType"] = dataType;
  j["bits"] = writeList(bits);
  return j;
}

DescriptorField DescriptorField::fromJSON(const json::In& in) {
  DescriptorField f;
  f.name = in["name"].string();
  f.offset = in["offset"].int64();
  f.size = in["size"].int64();
  if (auto v = in.optional("rawValue")) f.rawValue = v->uint64();
  f.display = in["display"].string();
  f.meaning = in["meaning"].string();
  f.dataType = in["dataType"].string();
  f.bits = readList<BitField>(in["bits"]);
  return f;
}

// MARK: - IssueSeverity and DescriptorIssue

std::string_view rawValue(IssueSeverity severity) { return issueSeverities.rawValue(severity); }

std::optional<IssueSeverity> issueSeverityFromRaw(std::string_view raw) { return issueSeverities.fromRaw(raw); }

ByteRange DescriptorIssue::byteRange() const { return {offset, saturatingAdd(offset, length)}; }

JSON DescriptorIssue::toJSON() const {
  JSON j = JSON::object();
  j["severity"] = issueSeverities.toJSON(severity);
  j["message"] = message;
  j["offset"] = offset;
  j["length"] = length;
  j["reference"] = reference;
  return j;
}

DescriptorIssue DescriptorIssue::fromJSON(const json::In& in) {
  DescriptorIssue issue;
  issue.severity = issueSeverities.read(in["severity"]);
  issue.message = in["message"].string();
  issue.offset = in["offset"].int64();
  issue.length = in["length"].int64();
  issue.reference = in["reference"].string();
  return issue;
}

// MARK: - DescriptorKind

std::string_view rawValue(DescriptorKind kind) { return descriptorKinds.rawValue(kind); }

std::optional<DescriptorKind> descriptorKindFromRaw(std::string_view raw) { return descriptorKinds.fromRaw(raw); }

const std::vector<DescriptorKind>& allDescriptorKinds() {
  static const std::vector<DescriptorKind> all = [] {
    const auto cases = descriptorKinds.cases();
    return std::vector<DescriptorKind>(cases.begin(), cases.end());
  }();
  return all;
}

// MARK: - ParsedDescriptor

ParsedDescriptor::ParsedDescriptor(const ParsedDescriptor& other)
    : kind(other.kind),
      name(other.name),
      summary(other.summary),
      offset(other.offset),
      length(other.length),
      fields(other.fields),
      issues(other.issues),
      reference(other.reference) {
  // Copy the subtree level by level: each pair is a source whose children
  // still have to be copied into the matching target.
  std::vector<std::pair<const ParsedDescriptor*, ParsedDescriptor*>> stack{{&other, this}};
  while (!stack.empty()) {
    auto [source, target] = stack.back();
    stack.pop_back();
    target->children.reserve(source->children.size());
    for (const auto& child : source->children) target->children.push_back(shallowCopy(child));
    for (std::size_t i = 0; i < source->children.size(); ++i) {
      stack.emplace_back(&source->children[i], &target->children[i]);
    }
  }
}

ParsedDescriptor& ParsedDescriptor::operator=(const ParsedDescriptor& other) {
  if (this != &other) {
    ParsedDescriptor copy(other);
    *this = std::move(copy);
  }
  return *this;
}

ParsedDescriptor& ParsedDescriptor::operator=(ParsedDescriptor&& other) noexcept {
  if (this != &other) {
    // Take the old children out first so they die through the flat
    // destructor below, not through vector's element-by-element recursion.
    std::vector<ParsedDescriptor> old = std::move(children);
    kind = other.kind;
    name = std::move(other.name);
    summary = std::move(other.summary);
    offset = other.offset;
    length = other.length;
    fields = std::move(other.fields);
    issues = std::move(other.issues);
    children = std::move(other.children);
    reference = std::move(other.reference);
    other.children.clear();
  }
  return *this;
}

void ParsedDescriptor::destroyChildren() noexcept {
  // Take each list of children apart before it dies: the lists of
  // grandchildren are moved out first, so no destructor ever runs on a
  // descriptor that still has children. Only lists move, never the
  // descriptors, and each list dies in its own order.
  std::vector<std::vector<ParsedDescriptor>> pending;
  pending.push_back(std::move(children));
  while (!pending.empty()) {
    std::vector<ParsedDescriptor> list = std::move(pending.back());
    pending.pop_back();
    for (auto& child : list) {
      if (!child.children.empty()) pending.push_back(std::move(child.children));
    }
  }
}

std::string ParsedDescriptor::id() const {
  // A report descriptor (no fields of its own) and its first item (a prefix
  // field at least) share offset and kind: the items say so in their ids.
  if (kind == DescriptorKind::hidReport && !fields.empty()) return fmt::format("{}-{}-item", offset, rawValue(kind));
  return fmt::format("{}-{}", offset, rawValue(kind));
}

ByteRange ParsedDescriptor::byteRange() const { return {offset, saturatingAdd(offset, length)}; }

ByteRange ParsedDescriptor::coveredRange() const {
  std::int64_t upper = saturatingAdd(offset, length);
  std::vector<const ParsedDescriptor*> stack;
  for (const auto& c : children) stack.push_back(&c);
  while (!stack.empty()) {
    const ParsedDescriptor* d = stack.back();
    stack.pop_back();
    upper = std::max(upper, saturatingAdd(d->offset, d->length));
    for (const auto& c : d->children) stack.push_back(&c);
  }
  return {offset, upper};
}

const std::vector<ParsedDescriptor>* ParsedDescriptor::outlineChildren() const {
  return children.empty() ? nullptr : &children;
}

std::vector<DescriptorIssue> ParsedDescriptor::subtreeIssues() const {
  std::vector<DescriptorIssue> out = issues;
  preOrder(children, [&](const ParsedDescriptor& d) { out.insert(out.end(), d.issues.begin(), d.issues.end()); });
  return out;
}

const DescriptorField* ParsedDescriptor::field(std::string_view fieldName) const {
  for (const auto& f : fields) {
    if (f.name == fieldName) return &f;
  }
  return nullptr;
}

std::optional<std::uint64_t> ParsedDescriptor::fieldValue(std::string_view fieldName) const {
  const DescriptorField* f = field(fieldName);
  if (f == nullptr) return std::nullopt;
  return f->rawValue;
}

JSON ParsedDescriptor::toJSON() const {
  JSON root = shallowJSON(*this);
  // Each pair is a descriptor whose children still have to be written into
  // the "children" array of its (already written) object. An array is filled
  // completely before pointers to its elements are taken, so they stay valid.
  std::vector<std::pair<const ParsedDescriptor*, JSON*>> stack{{this, &root}};
  while (!stack.empty()) {
    auto [d, object] = stack.back();
    stack.pop_back();
    if (d->children.empty()) continue;
    auto& array = (*object)["children"].get_ref<JSON::array_t&>();
    array.reserve(d->children.size());
    for (const auto& child : d->children) array.push_back(shallowJSON(child));
    for (std::size_t i = 0; i < d->children.size(); ++i) stack.emplace_back(&d->children[i], &array[i]);
  }
  return root;
}

ParsedDescriptor ParsedDescriptor::fromJSON(const json::In& in) {
  // Views refer to their parents (for the key path of an error), so every
  // view stays alive in `views` until the whole tree is read.
  std::deque<json::In> views;
  ParsedDescriptor root = shallowFromJSON(in);
  std::vector<std::pair<const json::In*, ParsedDescriptor*>> stack{{&in, &root}};
  while (!stack.empty()) {
    auto [view, target] = stack.back();
    stack.pop_back();
    views.push_back((*view)["children"]);
    const json::In& childrenView = views.back();
    const std::size_t n = arrayCount(childrenView);
    target->children.reserve(n);
    const std::size_t firstView = views.size();
    for (std::size_t i = 0; i < n; ++i) {
      views.push_back(childrenView.at(i));
      target->children.push_back(shallowFromJSON(views.back()));
    }
    for (std::size_t i = 0; i < n; ++i) stack.emplace_back(&views[firstView + i], &target->children[i]);
  }
  return root;
}

bool operator==(const ParsedDescriptor& a, const ParsedDescriptor& b) {
  std::vector<std::pair<const ParsedDescriptor*, const ParsedDescriptor*>> stack{{&a, &b}};
  while (!stack.empty()) {
    auto [x, y] = stack.back();
    stack.pop_back();
    if (x == y) continue;
    if (!shallowEqual(*x, *y)) return false;
    for (std::size_t i = 0; i < x->children.size(); ++i) stack.emplace_back(&x->children[i], &y->children[i]);
  }
  return true;
}

// MARK: - DescriptorAnalysis

std::vector<const ParsedDescriptor*> DescriptorAnalysis::allDescriptors() const {
  std::vector<const ParsedDescriptor*> out;
  preOrder(descriptors, [&](const ParsedDescriptor& d) { out.push_back(&d); });
  return out;
}

std::vector<DescriptorIssue> DescriptorAnalysis::allIssues() const {
  std::vector<DescriptorIssue> out = issues;
  preOrder(descriptors, [&](const ParsedDescriptor& d) { out.insert(out.end(), d.issues.begin(), d.issues.end()); });
  return out;
}

std::optional<FieldLocation> DescriptorAnalysis::fieldAt(std::int64_t offset) const {
  // The search enters a descriptor when its coveredRange holds the offset,
  // searches its children first (the innermost descriptor wins), then tries
  // the descriptor itself, then its next sibling. Only the lower bound is
  // tested before entering: when the offset lies at or past the end of a
  // whole subtree, no descriptor in it can hold the offset, so entering it
  // gives nothing and the search goes on exactly as if it had been skipped.
  // This keeps the search one pass over the tree, without computing each
  // descriptor's coveredRange separately.
  auto located = [&](const ParsedDescriptor& d) -> std::optional<FieldLocation> {
    if (!d.byteRange().contains(offset)) return std::nullopt;
    FieldLocation location{&d, nullptr};
    for (const auto& f : d.fields) {
      if (f.byteRange().contains(offset)) {
        location.field = &f;
        break;
      }
    }
    return location;
  };
  struct Frame {
    const std::vector<ParsedDescriptor>* list;
    std::size_t index;
  };
  std::vector<Frame> stack{{&descriptors, 0}};
  while (!stack.empty()) {
    const std::size_t top = stack.size() - 1;
    if (stack[top].index >= stack[top].list->size()) {
      stack.pop_back();
      if (stack.empty()) return std::nullopt;
      Frame& parent = stack.back();
      if (auto found = located((*parent.list)[parent.index])) return found;
      ++parent.index;
      continue;
    }
    const ParsedDescriptor& d = (*stack[top].list)[stack[top].index];
    if (offset < d.offset) {
      ++stack[top].index;
      continue;
    }
    stack.push_back({&d.children, 0});
  }
  return std::nullopt;
}

JSON DescriptorAnalysis::toJSON() const {
  JSON j = JSON::object();
  j["bytes"] = JSON::array();
  auto& byteArray = j["bytes"].get_ref<JSON::array_t&>();
  byteArray.reserve(bytes.size());
  for (std::uint8_t b : bytes) byteArray.emplace_back(b);
  JSON list = JSON::array();
  for (const auto& d : descriptors) list.push_back(d.toJSON());
  j["descriptors"] = std::move(list);
  j["issues"] = writeList(issues);
  return j;
}

DescriptorAnalysis DescriptorAnalysis::fromJSON(const json::In& in) {
  DescriptorAnalysis a;
  const json::In byteView = in["bytes"];
  const std::size_t n = arrayCount(byteView);
  a.bytes.reserve(n);
  for (std::size_t i = 0; i < n; ++i) a.bytes.push_back(byteView.at(i).integer<std::uint8_t>());
  a.descriptors = readList<ParsedDescriptor>(in["descriptors"]);
  a.issues = readList<DescriptorIssue>(in["issues"]);
  return a;
}

}  // namespace pollwick

// MARK: - Hashes

namespace pollwick {
namespace {

void feedOptionalText(Hasher& h, const std::optional<std::string>& text) {
  h.add(text ? 1 : 0);
  if (text) h.addText(*text);
}

void feedBitField(Hasher& h, const BitField& v) {
  h.addText(v.name);
  h.addSigned(v.lowBit);
  h.addSigned(v.width);
  h.add(v.value);
  h.addText(v.meaning);
  h.add(v.isReserved ? 1 : 0);
  feedOptionalText(h, v.violation);
}

void feedField(Hasher& h, const DescriptorField& v) {
  h.addText(v.name);
  h.addSigned(v.offset);
  h.addSigned(v.size);
  h.add(v.rawValue ? 1 : 0);
  if (v.rawValue) h.add(*v.rawValue);
  h.addText(v.display);
  h.addText(v.meaning);
  h.addText(v.dataType);
  h.add(v.bits.size());
  for (const auto& b : v.bits) feedBitField(h, b);
}

void feedIssue(Hasher& h, const DescriptorIssue& v) {
  h.addText(rawValue(v.severity));
  h.addText(v.message);
  h.addSigned(v.offset);
  h.addSigned(v.length);
  h.addText(v.reference);
}

// The whole tree, walked with an explicit stack.
void feedTree(Hasher& h, const ParsedDescriptor& root) {
  std::vector<const ParsedDescriptor*> stack{&root};
  while (!stack.empty()) {
    const ParsedDescriptor* d = stack.back();
    stack.pop_back();
    h.addText(rawValue(d->kind));
    h.addText(d->name);
    h.addText(d->summary);
    h.addSigned(d->offset);
    h.addSigned(d->length);
    h.add(d->fields.size());
    for (const auto& f : d->fields) feedField(h, f);
    h.add(d->issues.size());
    for (const auto& i : d->issues) feedIssue(h, i);
    h.addText(d->reference);
    h.add(d->children.size());
    for (auto it = d->children.rbegin(); it != d->children.rend(); ++it) stack.push_back(&*it);
  }
}

template <class T, class Add>
std::size_t hashOf(const T& value, Add feed) {
  Hasher h;
  feed(h, value);
  return h.value();
}

}  // namespace
}  // namespace pollwick

std::size_t std::hash<pollwick::BitField>::operator()(const pollwick::BitField& v) const noexcept {
  return pollwick::hashOf(v, pollwick::feedBitField);
}

std::size_t std::hash<pollwick::DescriptorField>::operator()(const pollwick::DescriptorField& v) const noexcept {
  return pollwick::hashOf(v, pollwick::feedField);
}

std::size_t std::hash<pollwick::DescriptorIssue>::operator()(const pollwick::DescriptorIssue& v) const noexcept {
  return pollwick::hashOf(v, pollwick::feedIssue);
}

std::size_t std::hash<pollwick::ParsedDescriptor>::operator()(const pollwick::ParsedDescriptor& v) const noexcept {
  return pollwick::hashOf(v, pollwick::feedTree);
}

std::size_t std::hash<pollwick::DescriptorAnalysis>::operator()(const pollwick::DescriptorAnalysis& v) const noexcept {
  pollwick::Hasher h;
  h.add(v.bytes.size());
  for (std::uint8_t b : v.bytes) h.add(b);
  h.add(v.descriptors.size());
  for (const auto& d : v.descriptors) pollwick::feedTree(h, d);
  h.add(v.issues.size());
  for (const auto& i : v.issues) pollwick::feedIssue(h, i);
  return h.value();
}
