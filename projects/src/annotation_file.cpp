#include <cmath>
#include <string>
#include <utility>

#include <fmt/format.h>
#include "pollwick/core/json_impl.hpp"

#include "annotation_kind.hpp"
#include "pollwick/core/base64.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/projects/annotation_set.hpp"
#include "research_project_json.hpp"

namespace pollwick {
namespace {

using json::In;
using json::JSONError;
using JSON = nlohmann::json;

// The names of the target's alternatives, in the order of its variant.
constexpr std::string_view transferKey = "transfer";
constexpr std::string_view timeRangeKey = "timeRange";
constexpr std::string_view byteRangeKey = "byteRange";
constexpr std::string_view descriptorFieldKey = "descriptorField";
constexpr std::string_view freeNoteKey = "freeNote";

// MARK: - Writing

// A record may hold text that is not UTF-8 (it never does when read from a
// file); such text is written with U+FFFD so that writing never fails on it.
JSON text(std::string_view t) { return validUTF8(t); }

JSON texts(const std::vector<std::string>& list) {
  JSON array = JSON::array();
  for (const auto& t : list) array.push_back(text(t));
  return array;
}

JSON toJSON(const DrawingSummary& s) {
  JSON object{
      {"strokeCount", s.strokeCount},
      {"pointCount", s.pointCount},
      {"inks", texts(s.inks)},
      {"colors", texts(s.colors)},
  };
  if (s.bounds) {
    object["bounds"] = JSON{{"x", s.bounds->x}, {"y", s.bounds->y}, {"width", s.bounds->width}, {"height", s.bounds->height}};
  }
  if (s.canvasWidth) object["canvasWidth"] = *s.canvasWidth;
  if (s.canvasHeight) object["canvasHeight"] = *s.canvasHeight;
  return object;
}

JSON toJSON(const AnnotationContent& c) {
  JSON object{{"text", text(c.text)}};
  if (c.drawing) {
    object["drawing"] = JSON{
        {"dataFormat", text(c.drawing->dataFormat)},
        {"data", Base64::encode(c.drawing->data)},
        {"summary", toJSON(c.drawing->summary)},
    };
  }
  return object;
}

JSON toJSON(const AnnotationByteSource& s) {
  JSON object{{"kind", annotationByteSourceKinds.toJSON(s.kind)}, {"sha256", text(s.sha256)}};
  if (s.fileName) object["fileName"] = text(*s.fileName);
  if (s.projectItemID) object["projectItemID"] = s.projectItemID->text();
  if (s.captureID) object["captureID"] = s.captureID->text();
  if (s.transferID) object["transferID"] = *s.transferID;
  if (s.byteCount) object["byteCount"] = *s.byteCount;
  return object;
}

JSON toJSON(const AnnotationDescriptorField& f) {
  JSON object{
      {"bufferSHA256", text(f.bufferSHA256)},
      {"descriptorKind", text(f.descriptorKind)},
      {"descriptorOffset", f.descriptorOffset},
      {"fieldName", text(f.fieldName)},
      {"fieldOffset", f.fieldOffset},
      {"fieldSize", f.fieldSize},
  };
  if (f.device) object["device"] = text(*f.device);
  return object;
}

// The single-key form: {"<alternative>": {<its data>}}.
JSON toJSON(const AnnotationTarget& target) {
  struct Writer {
    JSON operator()(const AnnotationTarget::Transfer& t) const {
      return JSON{{transferKey, JSON{{"captureID", t.captureID.text()}, {"transferID", t.transferID}}}};
    }
    JSON operator()(const AnnotationTarget::TimeRange& r) const {
      return JSON{{timeRangeKey, JSON{{"captureID", r.captureID.text()}, {"start", r.start}, {"end", r.end}}}};
    }
    JSON operator()(const AnnotationTarget::ByteRange& r) const {
      return JSON{{byteRangeKey, JSON{{"source", toJSON(r.source)}, {"offset", r.offset}, {"length", r.length}}}};
    }
    JSON operator()(const AnnotationDescriptorField& f) const {
      return JSON{{descriptorFieldKey, JSON{{"_0", toJSON(f)}}}};
    }
    JSON operator()(const AnnotationTarget::FreeNote&) const { return JSON{{freeNoteKey, JSON::object()}}; }
  };
  return std::visit(Writer{}, target.value);
}

JSON toJSON(const Annotation& a) {
  JSON object{
      {"id", a.id.text()},
      {"createdAt", iso8601(a.createdAt)},
      {"modifiedAt", iso8601(a.modifiedAt)},
      {"target", toJSON(a.target)},
      {"content", toJSON(a.content)},
      {"tags", texts(a.tags)},
  };
  if (a.author) object["author"] = text(*a.author);
  return object;
}

// MARK: - Reading

using project_json::readTexts;
using project_json::requireArray;

std::optional<std::string> readOptionalText(const In& in, std::string_view key) {
  if (auto member = in.optional(key)) return member->string();
  return std::nullopt;
}

// Any JSON number a double holds.
double readDouble(const In& in) {
  const double value = in.number();
  if (!std::isfinite(value)) in.fail(JSONError::Kind::typeMismatch, "the number does not fit in a double");
  return value;
}

std::optional<double> readOptionalDouble(const In& in, std::string_view key) {
  if (auto member = in.optional(key)) return readDouble(*member);
  return std::nullopt;
}

DrawingSummary readSummary(const In& in) {
  DrawingSummary s;
  s.strokeCount = in["strokeCount"].int64();
  s.pointCount = in["pointCount"].int64();
  if (auto bounds = in.optional("bounds")) {
    s.bounds = DrawingSummary::Rect{readDouble((*bounds)["x"]), readDouble((*bounds)["y"]),
                                    readDouble((*bounds)["width"]), readDouble((*bounds)["height"])};
  }
  s.inks = readTexts(in["inks"]);
  s.colors = readTexts(in["colors"]);
  s.canvasWidth = readOptionalDouble(in, "canvasWidth");
  s.canvasHeight = readOptionalDouble(in, "canvasHeight");
  return s;
}

AnnotationContent readContent(const In& in) {
  AnnotationContent c;
  c.text = in["text"].string();
  if (auto drawing = in.optional("drawing")) {
    AnnotationDrawing d;
    d.dataFormat = (*drawing)["dataFormat"].string();
    d.data = json::readBase64((*drawing)["data"]);
    d.summary = readSummary((*drawing)["summary"]);
    c.drawing = std::move(d);
  }
  return c;
}

AnnotationByteSource readSource(const In& in) {
  AnnotationByteSource s;
  s.kind = annotationByteSourceKinds.read(in["kind"]);
  s.sha256 = in["sha256"].string();
  s.fileName = readOptionalText(in, "fileName");
  if (auto id = in.optional("projectItemID")) s.projectItemID = json::readUUID(*id);
  if (auto id = in.optional("captureID")) s.captureID = json::readUUID(*id);
  if (auto id = in.optional("transferID")) s.transferID = id->uint64();
  if (auto count = in.optional("byteCount")) s.byteCount = count->int64();
  return s;
}

AnnotationDescriptorField readField(const In& in) {
  AnnotationDescriptorField f;
  f.bufferSHA256 = in["bufferSHA256"].string();
  f.device = readOptionalText(in, "device");
  f.descriptorKind = in["descriptorKind"].string();
  f.descriptorOffset = in["descriptorOffset"].int64();
  f.fieldName = in["fieldName"].string();
  f.fieldOffset = in["fieldOffset"].int64();
  f.fieldSize = in["fieldSize"].int64();
  return f;
}

AnnotationTarget readTarget(const In& in) {
  const auto chosen = in.singleKey({transferKey, timeRangeKey, byteRangeKey, descriptorFieldKey, freeNoteKey});
  const In& data = chosen.second;
  switch (chosen.first) {
    case 0: return AnnotationTarget::transfer(json::readUUID(data["captureID"]), data["transferID"].uint64());
    case 1:
      return AnnotationTarget::timeRange(json::readUUID(data["captureID"]), readDouble(data["start"]),
                                         readDouble(data["end"]));
    case 2: return AnnotationTarget::byteRange(readSource(data["source"]), data["offset"].int64(), data["length"].int64());
    case 3: return AnnotationTarget::descriptorField(readField(data["_0"]));
    default:
      (void)data.keys();  // the value must be an object; its members don't matter
      return AnnotationTarget::freeNote();
  }
}

Annotation readAnnotation(const In& in) {
  Annotation a;
  a.id = json::readUUID(in["id"]);
  a.createdAt = json::readISODate(in["createdAt"]);
  a.modifiedAt = json::readISODate(in["modifiedAt"]);
  a.author = readOptionalText(in, "author");
  a.target = readTarget(in["target"]);
  a.content = readContent(in["content"]);
  a.tags = readTexts(in["tags"]);
  return a;
}

// The header, or nothing when the document has none that reads; why is
// then in `reason`.
std::optional<AnnotationSet::Header> readHeader(const In& document, std::string& reason) {
  try {
    if (!document.isObject()) {
      reason = "It isn't a JSON object.";
      return std::nullopt;
    }
    return AnnotationSet::Header{document["format"].string(), document["formatVersion"].int64()};
  } catch (const json::JSONFailure& failure) {
    reason = failure.error.message();
    return std::nullopt;
  }
}

}  // namespace

// MARK: - Error

std::string AnnotationFileError::message() const {
  switch (kind) {
    case Kind::newerFormat:
      return fmt::format("The annotations use format version {}, which is newer than this version of Pollwick.", version);
    case Kind::invalid: return fmt::format("The annotations are invalid: {}", fmt::join(problems, " "));
    case Kind::notAnnotations: break;
  }
  if (reason.empty()) return "The file isn't a Pollwick annotation file.";
  return "The file isn't a Pollwick annotation file. " + reason;
}

// MARK: - Set

AnnotationSet::AnnotationSet(UUID id, std::string title, std::vector<Annotation> annotations)
    : id(id), title(std::move(title)), annotations(std::move(annotations)) {}

Bytes AnnotationSet::encoded() const {
  JSON list = JSON::array();
  list.get_ref<JSON::array_t&>().reserve(annotations.size());
  for (const Annotation& a : annotations) list.push_back(toJSON(a));
  const JSON document{
      {"format", text(format)},
      {"formatVersion", formatVersion},
      {"id", id.text()},
      {"title", text(title)},
      {"annotations", std::move(list)},
  };
  const std::string written = json::write(document, {.pretty = true});
  return Bytes(written.begin(), written.end());
}

AnnotationSet AnnotationSet::decode(ByteSpan bytes) {
  return decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

AnnotationSet AnnotationSet::decode(std::string_view text) {
  const json::Tree document = [&] {
    try {
      return json::parseTree(text);
    } catch (const json::JSONFailure& failure) {
      fail(AnnotationFileError::notAnnotations(failure.error.message()));
    }
  }();
  const In in(document);
  std::string reason;
  const auto header = readHeader(in, reason);
  if (!header) fail(AnnotationFileError::notAnnotations(std::move(reason)));
  if (header->format != formatTag) {
    fail(AnnotationFileError::notAnnotations(
        fmt::format("Its format is “{}”, not “{}”.", validUTF8(header->format), formatTag)));
  }
  if (header->formatVersion > currentFormatVersion) fail(AnnotationFileError::newerFormat(header->formatVersion));

  AnnotationSet set;
  set.format = header->format;
  set.formatVersion = header->formatVersion;
  set.id = json::readUUID(in["id"]);
  set.title = in["title"].string();
  const In list = in["annotations"];
  requireArray(list);
  set.annotations.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) set.annotations.push_back(readAnnotation(list.at(i)));

  if (auto problems = set.problems(); !problems.empty()) fail(AnnotationFileError::invalid(std::move(problems)));
  return set;
}

AnnotationSet AnnotationSet::readFile(const std::filesystem::path& path) {
  const Bytes bytes = readFileLimited(path, maxFileBytes);
  return decode(ByteSpan(bytes));
}

std::size_t hashValue(const AnnotationSet& set) {
  Hasher h;
  h.addText(set.format);
  h.addSigned(set.formatVersion);
  h.add(std::hash<UUID>{}(set.id));
  h.addText(set.title);
  h.add(set.annotations.size());
  for (const Annotation& a : set.annotations) h.add(hashValue(a));
  return h.value();
}

}  // namespace pollwick
