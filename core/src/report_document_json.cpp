// The JSON form of a report document ("pollwick.report", version 1): written
// pretty with sorted keys and "\/", read strictly and then validated.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/core/record_fields.hpp"
#include "pollwick/core/record_json.hpp"
#include "pollwick/core/report_document.hpp"

namespace pollwick {

namespace {

// The block cases' keys, in the order of ReportBlock's alternatives.
constexpr std::string_view blockCaseKeys[] = {"paragraph", "bullets", "facts", "table", "chart", "preformatted"};
constexpr std::string_view blockDataKey = "_0";

// Texts are written exactly as they are: a report's texts are checked before
// it is written.
constexpr record::Style reportStyle{.texts = record::TextForm::exact};

constexpr auto factForm = record::object(
    record::fields(record::field("label", &ReportFact::label), record::field("value", &ReportFact::value)));
constexpr auto factsForm = record::list(factForm);

constexpr auto dataSourcesForm = record::list(record::object(record::fields(
    record::field("kind", &ReportDataSource::kind), record::field("name", &ReportDataSource::name),
    record::field("sha256", &ReportDataSource::sha256), record::field("detail", &ReportDataSource::detail))));

constexpr auto deviceFields = record::fields(
    record::field("name", &ReportDeviceInfo::name), record::field("vendorID", &ReportDeviceInfo::vendorID),
    record::field("productID", &ReportDeviceInfo::productID), record::field("revision", &ReportDeviceInfo::revision),
    record::field("serialNumber", &ReportDeviceInfo::serialNumber),
    record::field("facts", &ReportDeviceInfo::facts, factsForm));

constexpr auto tableForm = record::object(record::fields(
    record::field("id", &ReportTable::id), record::field("title", &ReportTable::title),
    record::field("columns", &ReportTable::columns), record::field("rows", &ReportTable::rows),
    record::field("note", &ReportTable::note)));

constexpr auto seriesForm = record::object(record::fields(record::field("name", &ReportSeries::name),
                                                          record::field("x", &ReportSeries::x),
                                                          record::field("y", &ReportSeries::y)));

constexpr auto chartForm = record::object(record::fields(
    record::field("id", &ReportChart::id), record::field("title", &ReportChart::title),
    record::field("xLabel", &ReportChart::xLabel), record::field("yLabel", &ReportChart::yLabel),
    record::field("series", &ReportChart::series, record::list(seriesForm))));

constexpr auto sectionsForm = record::list(record::object(
    record::fields(record::field("title", &ReportSection::title), record::field("blocks", &ReportSection::blocks))));

template <class T, class Form>
void writeReportValue(json::Writer& w, const T& value, const Form& form) {
  record::writeWith(w, value, form, reportStyle);
}
template <class T, class Form = record::DefaultForm>
T readReportValue(const json::In& in, const Form& form = {}) {
  return record::readWith<T>(in, form, reportStyle);
}

}  // namespace

void ReportBlock::write(json::Writer& w) const {
  const std::size_t index = value.index();
  w.beginObject();
  w.key(blockCaseKeys[index]);
  w.beginObject();
  w.key(blockDataKey);
  if (const auto* p = std::get_if<Paragraph>(&value)) w.string(p->text);
  if (const auto* b = std::get_if<Bullets>(&value)) writeReportValue(w, b->items, record::DefaultForm{});
  if (const auto* f = std::get_if<Facts>(&value)) writeReportValue(w, f->facts, factsForm);
  if (const auto* t = std::get_if<ReportTable>(&value)) writeReportValue(w, *t, tableForm);
  if (const auto* c = std::get_if<ReportChart>(&value)) writeReportValue(w, *c, chartForm);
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
    case 1: return bullets(readReportValue<std::vector<std::string>>(data));
    case 2: return facts(readReportValue<std::vector<ReportFact>>(data, factsForm));
    case 3: return table(readReportValue<ReportTable>(data, tableForm));
    case 4: return chart(readReportValue<ReportChart>(data, chartForm));
    default: return preformatted(data.string());
  }
}

void ReportDeviceInfo::write(json::Writer& w) const { record::writeObject(w, *this, deviceFields, reportStyle); }

ReportDeviceInfo ReportDeviceInfo::fromJSON(const json::In& in) {
  return record::readObject<ReportDeviceInfo>(in, deviceFields, reportStyle);
}

void ReportDocument::write(json::Writer& w) const {
  validate();
  w.beginObject();
  w.key("createdAt");
  json::writeDate(w, createdAt, DateForm::iso8601);
  w.key("dataSources");
  writeReportValue(w, dataSources, dataSourcesForm);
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
  writeReportValue(w, limitations, record::DefaultForm{});
  w.key("measurementConditions");
  writeReportValue(w, measurementConditions, factsForm);
  w.key("pollwickVersion");
  w.string(pollwickVersion);
  w.key("sections");
  writeReportValue(w, sections, sectionsForm);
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

  d.dataSources = readReportValue<std::vector<ReportDataSource>>(in["dataSources"], dataSourcesForm);
  d.measurementConditions = readReportValue<std::vector<ReportFact>>(in["measurementConditions"], factsForm);

  d.device = ReportDeviceInfo::fromJSON(in["device"]);

  d.limitations = readReportValue<std::vector<std::string>>(in["limitations"]);
  if (const auto summary = in.optional("summary")) d.summary = summary->string();
  d.sections = readReportValue<std::vector<ReportSection>>(in["sections"], sectionsForm);
  d.validate();
  return d;
}

ReportDocument ReportDocument::decode(std::string_view text) {
  const json::Tree value = json::parseTree(text);
  return fromJSON(json::In(value));
}

}  // namespace pollwick
