// The JSON form of a report document ("pollwick.report", version 1): written
// pretty with sorted keys and "\/", read strictly and then validated.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/core/report_document.hpp"

namespace pollwick {

namespace {

// The block cases' keys, in the order of ReportBlock's alternatives.
constexpr std::string_view blockCaseKeys[] = {"paragraph", "bullets", "facts", "table", "chart", "preformatted"};
constexpr std::string_view blockDataKey = "_0";

// MARK: Writing (keys in byte order)

void writeReportTexts(json::Writer& w, const std::vector<std::string>& texts) {
  w.beginArray();
  for (const auto& t : texts) w.string(t);
  w.endArray();
}

void writeReportFacts(json::Writer& w, const std::vector<ReportFact>& facts) {
  w.beginArray();
  for (const ReportFact& f : facts) {
    w.beginObject();
    w.key("label");
    w.string(f.label);
    w.key("value");
    w.string(f.value);
    w.endObject();
  }
  w.endArray();
}

void writeReportNumbers(json::Writer& w, const std::vector<double>& values) {
  w.beginArray();
  for (double v : values) w.number(v);
  w.endArray();
}

void writeReportTable(json::Writer& w, const ReportTable& t) {
  w.beginObject();
  w.key("columns");
  writeReportTexts(w, t.columns);
  w.key("id");
  w.string(t.id);
  w.key("note");
  w.string(t.note);
  w.key("rows");
  w.beginArray();
  for (const auto& row : t.rows) writeReportTexts(w, row);
  w.endArray();
  w.key("title");
  w.string(t.title);
  w.endObject();
}

void writeReportChart(json::Writer& w, const ReportChart& c) {
  w.beginObject();
  w.key("id");
  w.string(c.id);
  w.key("series");
  w.beginArray();
  for (const ReportSeries& s : c.series) {
    w.beginObject();
    w.key("name");
    w.string(s.name);
    w.key("x");
    writeReportNumbers(w, s.x);
    w.key("y");
    writeReportNumbers(w, s.y);
    w.endObject();
  }
  w.endArray();
  w.key("title");
  w.string(c.title);
  w.key("xLabel");
  w.string(c.xLabel);
  w.key("yLabel");
  w.string(c.yLabel);
  w.endObject();
}

// MARK: Reading

// The number of elements of an array; anything else fails as In::at does
// ("expected an array, found ...").
std::size_t reportArrayCount(const json::In& in) {
  if (!in.isArray()) (void)in.at(0);
  return in.size();
}

std::vector<std::string> readReportTexts(const json::In& in) {
  std::vector<std::string> out;
  const std::size_t n = reportArrayCount(in);
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(in.at(i).string());
  return out;
}

ReportFact readReportFact(const json::In& in) { return {in["label"].string(), in["value"].string()}; }

std::vector<ReportFact> readReportFacts(const json::In& in) {
  std::vector<ReportFact> out;
  const std::size_t n = reportArrayCount(in);
  for (std::size_t i = 0; i < n; ++i) out.push_back(readReportFact(in.at(i)));
  return out;
}

std::vector<double> readReportNumbers(const json::In& in) {
  std::vector<double> out;
  const std::size_t n = reportArrayCount(in);
  for (std::size_t i = 0; i < n; ++i) out.push_back(in.at(i).number());
  return out;
}

std::optional<std::string> readReportOptionalText(const json::In& in, std::string_view key) {
  if (const auto v = in.optional(key)) return v->string();
  return std::nullopt;
}

std::optional<std::uint16_t> readReportOptionalID(const json::In& in, std::string_view key) {
  if (const auto v = in.optional(key)) return v->integer<std::uint16_t>();
  return std::nullopt;
}

ReportTable readReportTable(const json::In& in) {
  ReportTable t;
  t.id = in["id"].string();
  t.title = in["title"].string();
  t.columns = readReportTexts(in["columns"]);
  const json::In rows = in["rows"];
  const std::size_t n = reportArrayCount(rows);
  for (std::size_t i = 0; i < n; ++i) t.rows.push_back(readReportTexts(rows.at(i)));
  t.note = in["note"].string();
  return t;
}

ReportChart readReportChart(const json::In& in) {
  ReportChart c;
  c.id = in["id"].string();
  c.title = in["title"].string();
  c.xLabel = in["xLabel"].string();
  c.yLabel = in["yLabel"].string();
  const json::In series = in["series"];
  const std::size_t n = reportArrayCount(series);
  for (std::size_t i = 0; i < n; ++i) {
    const json::In s = series.at(i);
    c.series.push_back({s["name"].string(), readReportNumbers(s["x"]), readReportNumbers(s["y"])});
  }
  return c;
}

}  // namespace

void ReportBlock::write(json::Writer& w) const {
  const std::size_t index = value.index();
  w.beginObject();
  w.key(blockCaseKeys[index]);
  w.beginObject();
  w.key(blockDataKey);
  if (const auto* p = std::get_if<Paragraph>(&value)) w.string(p->text);
  if (const auto* b = std::get_if<Bullets>(&value)) writeReportTexts(w, b->items);
  if (const auto* f = std::get_if<Facts>(&value)) writeReportFacts(w, f->facts);
  if (const auto* t = std::get_if<ReportTable>(&value)) writeReportTable(w, *t);
  if (const auto* c = std::get_if<ReportChart>(&value)) writeReportChart(w, *c);
  if (const auto* p = std::get_if<Preformatted>(&value)) w.string(p->text);
  w.endObject();
  w.endObject();
}

ReportBlock ReportBlock::fromJSON(const json::In& in) {
  const auto [index, body] = in.singleKey({blockCaseKeys[0], blockCaseKeys[1], blockCaseKeys[2], blockCaseKeys[3],
                                           blockCaseKeys[4], blockCaseKeys[5]});
  const json::In data = body[blockDataKey];
  switch (index) {
    case 0: return paragraph(data.string());
    case 1: return bullets(readReportTexts(data));
    case 2: return facts(readReportFacts(data));
    case 3: return table(readReportTable(data));
    case 4: return chart(readReportChart(data));
    default: return preformatted(data.string());
  }
}

void ReportDeviceInfo::write(json::Writer& w) const {
  w.beginObject();
  w.key("facts");
  writeReportFacts(w, facts);
  w.key("name");
  w.string(name);
  if (productID) {
    w.key("productID");
    w.integer(*productID);
  }
  if (revision) {
    w.key("revision");
    w.string(*revision);
  }
  if (serialNumber) {
    w.key("serialNumber");
    w.string(*serialNumber);
  }
  if (vendorID) {
    w.key("vendorID");
    w.integer(*vendorID);
  }
  w.endObject();
}

ReportDeviceInfo ReportDeviceInfo::fromJSON(const json::In& in) {
  ReportDeviceInfo d;
  d.name = in["name"].string();
  d.vendorID = readReportOptionalID(in, "vendorID");
  d.productID = readReportOptionalID(in, "productID");
  d.revision = readReportOptionalText(in, "revision");
  d.serialNumber = readReportOptionalText(in, "serialNumber");
  d.facts = readReportFacts(in["facts"]);
  return d;
}

void ReportDocument::write(json::Writer& w) const {
  validate();
  w.beginObject();
  w.key("createdAt");
  json::writeDate(w, createdAt, DateForm::iso8601);
  w.key("dataSources");
  w.beginArray();
  for (const ReportDataSource& s : dataSources) {
    w.beginObject();
    w.key("detail");
    w.string(s.detail);
    w.key("kind");
    w.string(s.kind);
    w.key("name");
    w.string(s.name);
    if (s.sha256) {
      w.key("sha256");
      w.string(*s.sha256);
    }
    w.endObject();
  }
  w.endArray();
  w.key("device");
  device.write(w);
  w.key("format");
  w.string(format);
  w.key("formatVersion");
  w.integer(formatVersion);
  w.key("id");
  w.string(id.text());
  w.key("kind");
  w.string(rawValue(kind));
  w.key("limitations");
  writeReportTexts(w, limitations);
  w.key("measurementConditions");
  writeReportFacts(w, measurementConditions);
  w.key("pollwickVersion");
  w.string(pollwickVersion);
  w.key("sections");
  w.beginArray();
  for (const ReportSection& section : sections) {
    w.beginObject();
    w.key("blocks");
    w.beginArray();
    for (const ReportBlock& block : section.blocks) block.write(w);
    w.endArray();
    w.key("title");
    w.string(section.title);
    w.endObject();
  }
  w.endArray();
  w.key("summary");
  w.string(summary);
  w.key("title");
  w.string(title);
  w.endObject();
}

std::string ReportDocument::encoded() const {
  std::string text;
  json::TextWriter writer(text, {.pretty = true, .escapeSlashes = true});
  write(writer);
  return text;
}

ReportDocument ReportDocument::fromJSON(const json::In& in) {
  ReportDocument d;
  d.format = in["format"].string();
  d.formatVersion = in["formatVersion"].int64();
  if (d.format != formatTag || d.formatVersion > currentFormatVersion) {
    fail(ReportValidationError::unsupportedFormat(d.format, d.formatVersion));
  }
  d.id = json::readUUID(in["id"]);
  const std::vector<ReportKind> kinds = allReportKinds();
  std::vector<std::string_view> kindTexts;
  for (const ReportKind k : kinds) kindTexts.push_back(rawValue(k));
  d.kind = kinds[in["kind"].oneOfTexts(kindTexts)];
  d.title = in["title"].string();
  d.createdAt = json::readISODate(in["createdAt"]);
  d.pollwickVersion = in["pollwickVersion"].string();

  const json::In sources = in["dataSources"];
  const std::size_t sourceCount = reportArrayCount(sources);
  for (std::size_t i = 0; i < sourceCount; ++i) {
    const json::In s = sources.at(i);
    ReportDataSource source;
    source.kind = s["kind"].string();
    source.name = s["name"].string();
    source.sha256 = readReportOptionalText(s, "sha256");
    source.detail = s["detail"].string();
    d.dataSources.push_back(std::move(source));
  }
  d.measurementConditions = readReportFacts(in["measurementConditions"]);

  d.device = ReportDeviceInfo::fromJSON(in["device"]);

  d.limitations = readReportTexts(in["limitations"]);
  d.summary = readReportOptionalText(in, "summary").value_or(std::string());

  const json::In sections = in["sections"];
  const std::size_t sectionCount = reportArrayCount(sections);
  for (std::size_t i = 0; i < sectionCount; ++i) {
    const json::In s = sections.at(i);
    ReportSection section;
    section.title = s["title"].string();
    const json::In blocks = s["blocks"];
    const std::size_t blockCount = reportArrayCount(blocks);
    for (std::size_t b = 0; b < blockCount; ++b) section.blocks.push_back(ReportBlock::fromJSON(blocks.at(b)));
    d.sections.push_back(std::move(section));
  }
  d.validate();
  return d;
}

ReportDocument ReportDocument::decode(std::string_view text) {
  const json::Tree value = json::parseTree(text);
  return fromJSON(json::In(value));
}

}  // namespace pollwick
