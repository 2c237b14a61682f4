#pragma once

// What the Lab's sources share: file names, failure texts and look-ups in
// its lists.

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/capture/capture_document.hpp"
#include "pollwick/core/uuid.hpp"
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

// The first saved capture or session with the id; null for none.
const std::shared_ptr<const CaptureDocument>* findCapture(const std::vector<std::shared_ptr<const CaptureDocument>>& list,
                                                          const UUID& id);
const DiscoverySession* findDiscoverySession(const std::vector<DiscoverySession>& list, const UUID& id);

}  // namespace pollwick::lab_internal
