#include <string>

#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/json.hpp"
#include "pollwick/projects/research_project.hpp"
#include "research_project_json.hpp"

namespace pollwick {

Bytes ResearchProject::Journal::encoded() const {
  const nlohmann::json document{
      {"operation", operation},
      {"startedAt", json::writeDate(startedAt, DateForm::iso8601)},
      {"fromGeneration", fromGeneration},
      {"toGeneration", toGeneration},
      {"writtenFiles", writtenFiles},
      {"removedFiles", removedFiles},
  };
  const std::string written = json::write(document, {.pretty = false, .escapeSlashes = true});
  return Bytes(written.begin(), written.end());
}

ResearchProject::Journal ResearchProject::Journal::decode(ByteSpan bytes) {
  const json::Tree document = json::parseTree(project_json::textOf(bytes));
  const json::In in(document);
  Journal journal;
  journal.operation = in["operation"].string();
  journal.startedAt = json::readISODate(in["startedAt"]);
  journal.fromGeneration = in["fromGeneration"].int64();
  journal.toGeneration = in["toGeneration"].int64();
  journal.writtenFiles = project_json::readTexts(in["writtenFiles"]);
  journal.removedFiles = project_json::readTexts(in["removedFiles"]);
  return journal;
}

std::optional<ResearchProject::Journal> ResearchProject::Journal::read(const ProjectFolder& package) {
  try {
    return decode(package.read(journalFileName, maxManifestBytes));
  } catch (const FileSystemFailure&) {
    return std::nullopt;
  } catch (const json::JSONFailure&) {
    return std::nullopt;
  }
}

}  // namespace pollwick
