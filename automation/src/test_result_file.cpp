#include "pollwick/automation/test_result_file.hpp"

#include <utility>

#include "pollwick/core/json_impl.hpp"

#include "automation_json.hpp"
#include "pollwick/core/hasher.hpp"

namespace pollwick {

TestResultFile TestResultFile::make(std::string generator, TestSequence sequence, TestRunResult result) {
  TestResultFile f;
  f.generator = std::move(generator);
  f.sequence = std::move(sequence);
  f.result = std::move(result);
  return f;
}

std::string TestResultFile::fileName(const UUID& resultID) { return "result-" + resultID.text() + ".json"; }

void TestResultFile::write(json::Writer& w, DateForm dates) const {
  w.beginObject();
  w.key("format");
  w.validText(format);
  w.key("formatVersion");
  w.integer(formatVersion);
  w.key("generator");
  w.validText(generator);
  w.key("result");
  result.write(w, dates);
  w.key("sequence");
  sequence.write(w);
  w.endObject();
}

TestResultFile TestResultFile::fromJSON(const json::In& in, DateForm dates) {
  if (!in.isObject()) in.typeMismatch("an object");
  TestResultFile f;
  f.format = in["format"].string();
  f.formatVersion = in["formatVersion"].int64();
  f.generator = in["generator"].string();
  f.sequence = TestSequence::fromJSON(in["sequence"]);
  f.result = TestRunResult::fromJSON(in["result"], dates);
  return f;
}

Bytes TestResultFile::encoded() const {
  return automation_json::encode([this](json::Writer& w) { write(w, DateForm::iso8601); });
}

TestResultFile TestResultFile::decode(ByteSpan bytes) { return decode(automation_json::textOf(bytes)); }

TestResultFile TestResultFile::decode(std::string_view text) {
  const json::Value document = json::parse(text);
  TestResultFile f = fromJSON(json::In(document), DateForm::iso8601);
  automation_json::checkHeader(f.format, f.formatVersion, formatTag, currentVersion);
  return f;
}

TestResultFile TestResultFile::readFile(const std::filesystem::path& path) {
  return automation_json::readFile<TestResultFile>(path, maxFileBytes);
}

void TestResultFile::writeFile(const std::filesystem::path& path) const { writeFileAtomically(path, encoded()); }

std::size_t hashValue(const TestResultFile& f) {
  Hasher h;
  h.addText(f.format);
  h.addSigned(f.formatVersion);
  h.addText(f.generator);
  h.add(hashValue(f.sequence));
  h.add(hashValue(f.result));
  return h.value();
}

}  // namespace pollwick
