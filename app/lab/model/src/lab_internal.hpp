#pragma once

// What the Lab's sources share: file names, failure texts and look-ups in
// its lists.

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/app_report_state/file_digests.hpp"
#include "pollwick/capture/capture_document.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/property.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/discovery_sessions/direct_analysis_session.hpp"
#include "pollwick/discovery_sessions/discovery_session.hpp"

namespace pollwick::lab_internal {

// How an imported file's comments begin among a capture's notes.
inline constexpr std::string_view fileCommentPrefix = "File comment: ";

// "<ID>.pollwickcapture", the id in upper case.
std::string captureFileName(const UUID& id);

// Why a file could not be read or written, as one sentence: the system's
// description of a file system error (the whole message for a size limit or
// a file that is not regular), else the error's own message.
std::string failureText(std::exception_ptr failure);

// Reads a capture file just written for the report studio's digests, off
// the main thread; a file that can't be read is left to the report's own
// read.
void rememberDigest(FileDigests& digests, const std::filesystem::path& file);

// The first saved capture or session with the id; null for none.
const std::shared_ptr<const CaptureDocument>* findCapture(const std::vector<std::shared_ptr<const CaptureDocument>>& list,
                                                          const UUID& id);
const DiscoverySession* findDiscoverySession(const std::vector<DiscoverySession>& list, const UUID& id);
const DirectAnalysisSession* findDirectSession(const std::vector<DirectAnalysisSession>& list, const UUID& id);

// Sessions read at start: most recently modified first (equal dates in
// listing order), the first selected.
template <class Session>
void showLoadedSessions(std::vector<Session> loaded, Property<std::vector<Session>>& list,
                        Property<std::optional<UUID>>& current) {
  std::stable_sort(loaded.begin(), loaded.end(),
                   [](const Session& a, const Session& b) { return a.modifiedAt > b.modifiedAt; });
  current.set(loaded.empty() ? std::nullopt : std::optional<UUID>(loaded.front().id));
  list.set(std::move(loaded));
}

// A session saved: it replaces the first entry with its id in place (or goes
// to the front when none has it; the list is never re-sorted). Its file is
// written by the caller, through the Lab's one path.
template <class Session>
void putSession(Property<std::vector<Session>>& list, const Session& session) {
  list.update([&](std::vector<Session>& sessions) {
    const auto found = std::find_if(sessions.begin(), sessions.end(), [&](const Session& s) { return s.id == session.id; });
    if (found != sessions.end()) {
      *found = session;
    } else {
      sessions.insert(sessions.begin(), session);
    }
  });
}

// The write of the session with the id as the list holds it when the write
// runs (a retry writes the newest copy; nothing once it is gone).
template <class Session>
std::function<void()> sessionWrite(const Property<std::vector<Session>>& list, const UUID& id,
                                   const std::filesystem::path& file) {
  return [&list, id, file] {
    const auto& sessions = list();
    const auto found = std::find_if(sessions.begin(), sessions.end(), [&](const Session& s) { return s.id == id; });
    if (found != sessions.end()) writeFileAtomically(file, found->encoded());
  };
}

}  // namespace pollwick::lab_internal
