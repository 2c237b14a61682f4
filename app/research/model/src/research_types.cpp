#include "pollwick/app_research/research_types.hpp"

#include <cstring>
#include <system_error>

#include "pollwick/core/base64.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/core/utf8.hpp"

namespace pollwick {

json::Value RecentProject::encodeList(const std::vector<RecentProject>& list) {
  json::Value out = json::Value::array();
  for (const RecentProject& recent : list) {
    json::Value entry = json::Value::object();
    entry["path"] = recent.path;
    entry["title"] = recent.title;
    entry["bookmark"] = Base64::encode(recent.bookmark);
    entry["lastOpened"] = json::writeDate(recent.lastOpened, DateForm::secondsSinceReferenceDate);
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<RecentProject> RecentProject::decodeList(const json::Value& value) {
  const json::In list(value);
  if (!list.isArray()) list.fail(json::JSONError::Kind::typeMismatch, "Expected an array");
  std::vector<RecentProject> out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const json::In entry = list.at(i);
    RecentProject recent;
    recent.path = entry["path"].string();
    recent.title = entry["title"].string();
    recent.bookmark = json::readBase64(entry["bookmark"]);
    recent.lastOpened = json::readReferenceDate(entry["lastOpened"]);
    out.push_back(std::move(recent));
  }
  return out;
}

RecentProject::Bookmark RecentProject::makeBookmark(const std::filesystem::path& location) {
  const std::string& text = location.native();
  if (!isValidUTF8(text)) return {std::nullopt, "its path isn't valid UTF-8 text"};
  return {Bytes(text.begin(), text.end()), {}};
}

RecentProject::Resolved RecentProject::resolveBookmark(const Bytes& bookmark) {
  const std::filesystem::path location(std::string(bookmark.begin(), bookmark.end()));
  if (location.empty() || !location.is_absolute()) {
    return {std::nullopt, std::make_error_code(std::errc::no_such_file_or_directory).message()};
  }
  std::error_code error;
  const auto status = std::filesystem::status(location, error);
  if (error) return {std::nullopt, error.message()};
  if (!std::filesystem::is_directory(status)) {
    return {std::nullopt, std::make_error_code(std::errc::not_a_directory).message()};
  }
  return {location, {}};
}

std::string missingProjectText(const std::filesystem::path& url) { return validUTF8(url.string()) + " doesn't exist."; }

std::string ProjectOpenProblem::identity() const {
  if (const auto* locked = std::get_if<Locked>(&value)) return "lock " + locked->url.string();
  if (const auto* missing = std::get_if<Missing>(&value)) return "missing " + missing->url.string();
  return "manifest " + std::get<DamagedManifest>(value).url.string();
}

}  // namespace pollwick
