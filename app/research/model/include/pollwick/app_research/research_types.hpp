#pragma once

// The small values the research controller and its views share: a library
// listing, a remembered project outside the library, why an open stopped,
// a request to annotate something and whether an annotation still applies.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/projects/annotation.hpp"
#include "pollwick/projects/research_project_records.hpp"

namespace pollwick {

// One package of the library folder.
struct ProjectListing {
  std::filesystem::path url;  // its identity
  std::string title;
  std::vector<std::string> tags;
  std::optional<Date> modifiedAt;
  std::int64_t itemCount = 0;
  // Set when the manifest can't be read.
  std::optional<std::string> problem;

  bool operator==(const ProjectListing&) const = default;
};

// A project opened or created outside the library, remembered across runs.
struct RecentProject {
  std::string path;  // its identity
  std::string title;
  // What finds the package again: on Linux its absolute path, as bytes.
  Bytes bookmark;
  Date lastOpened;

  bool operator==(const RecentProject&) const = default;

  // The settings key of the list, newest first.
  static constexpr std::string_view settingsKey = "researchRecentProjects";
  static constexpr std::size_t maxCount = 12;

  // The stored form: an array of {"path", "title", "bookmark" (Base64),
  // "lastOpened" (seconds since 2001-01-01)}. Reading throws
  // json::JSONFailure for anything else.
  static json::Value encodeList(const std::vector<RecentProject>& list);
  static std::vector<RecentProject> decodeList(const json::Value& value);

  // The bookmark of a location (its bytes); none when the location can't
  // be kept as text (its path isn't valid UTF-8), with the reason.
  struct Bookmark {
    std::optional<Bytes> bytes;
    std::string failure;
  };
  static Bookmark makeBookmark(const std::filesystem::path& location);
  // The folder a bookmark names; the reason when it names none.
  struct Resolved {
    std::optional<std::filesystem::path> location;
    std::string failure;
  };
  static Resolved resolveBookmark(const Bytes& bookmark);
};

// Why an open stopped before the project was open.
struct ProjectOpenProblem {
  // Another session holds the package's writer lock.
  struct Locked {
    std::filesystem::path url;
    ProjectLockInfo lock;
    bool operator==(const Locked&) const = default;
  };
  // The manifest is damaged; the detail is the store's.
  struct DamagedManifest {
    std::filesystem::path url;
    std::string detail;
    bool previousAvailable = false;
    bool operator==(const DamagedManifest&) const = default;
  };
  // Nothing is at the path handed to the program.
  struct Missing {
    std::filesystem::path url;
    bool operator==(const Missing&) const = default;
  };
  std::variant<Locked, DamagedManifest, Missing> value;

  bool operator==(const ProjectOpenProblem&) const = default;
  // "lock <path>", "manifest <path>" or "missing <path>".
  std::string identity() const;
};

// "<path> doesn't exist.": a project handed to the program that isn't there.
std::string missingProjectText(const std::filesystem::path& url);

// A pending request to annotate something.
struct AnnotationRequest {
  struct TransferPreview {
    TransferEvent event;
    bool operator==(const TransferPreview&) const = default;
  };
  struct BytesPreview {
    Bytes bytes;
    std::int64_t offset = 0;
    bool operator==(const BytesPreview&) const = default;
  };
  struct TextPreview {
    std::string text;
    bool operator==(const TextPreview&) const = default;
  };
  using Preview = std::variant<std::monostate, TransferPreview, BytesPreview, TextPreview>;

  UUID id;
  AnnotationTarget target;
  std::string subject;
  Preview preview;
  std::optional<UUID> captureID;

  bool operator==(const AnnotationRequest&) const = default;
};

// Whether an annotation still fits what it points at.
struct AnnotationCheck {
  enum class Kind { applies, stale, unchecked };
  Kind kind = Kind::applies;
  std::string reason;  // why, for stale and unchecked
  bool operator==(const AnnotationCheck&) const = default;
};

}  // namespace pollwick
