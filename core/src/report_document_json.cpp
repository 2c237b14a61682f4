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

ReportKind readReportKind(const json::In& in) {
  const std::vector<ReportKind> kinds = allReportKinds();
  std::vector<std::string_view> kindTexts;
  for (const ReportKind k : kinds) kindTexts.push_back(rawValue(k));
  return kinds[in.oneOfTexts(kindTexts)];
}

// The document, in the order its reader takes the keys. A summary was not
// always written: a document without one has an empty summary.
constexpr auto documentFields = record::fields(
    record::field("format", &ReportDocument::format), record::field("formatVersion", &ReportDocument::formatVersion),
    record::field("id", &ReportDocument::id), record::field("kind", &ReportDocument::kind, record::rawText(&readReportKind)),
    record::field("title", &ReportDocument::title), record::field("createdAt", &ReportDocument::createdAt),
    record::field("pollwickVersion", &ReportDocument::pollwickVersion),
    record::field("dataSources", &ReportDocument::dataSources, dataSourcesForm),
    record::field("measurementConditions", &ReportDocument::measurementConditions, factsForm),
    record::field("device", &ReportDocument::device), record::field("limitations", &ReportDocument::limitations),
    record::field("summary", &ReportDocument::summary, record::withDefault("")),
    record::field("sections", &ReportDocument::sections, sectionsForm));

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
  record::writeObject(w, *this, documentFields, reportStyle);
}

std::string ReportDocument::encoded() const {
  std::string text;
  json::TextWriter writer(text, {.pretty = true, .escapeSlashes = true});
  write(writer);
  return text;
}

ReportDocument ReportDocument::fromJSON(const json::In& in) {
  // The header first: another format or a newer version is refused before
  // the rest is read.
  const std::string format = in["format"].string();
  const std::int64_t formatVersion = in["formatVersion"].int64();
  if (format != formatTag || formatVersion > currentFormatVersion) {
    fail(ReportValidationError::unsupportedFormat(format, formatVersion));
  }
  ReportDocument d = record::readObject<ReportDocument>(in, documentFields, reportStyle);
  d.validate();
  return d;
}

ReportDocument ReportDocument::decode(std::string_view text) {
  const json::Tree value = json::parseTree(text);
  return fromJSON(json::In(value));
}

}  // namespace pollwick
