#pragma once

// The words the research controller and the project views use for the
// store's states and failures: item kinds, read-only reasons, integrity
// findings, error messages, and the notices about an interrupted save and
// an older manifest format. Pure functions, callable from any thread.
//
// The store keeps English descriptions of its own (message(),
// description()); where these texts are the same they are taken from
// there, and the cases that read differently for the user (a read-only
// refusal, a lock, a missing item, a changed file) are worded here.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "pollwick/projects/research_project_error.hpp"
#include "pollwick/projects/research_project_records.hpp"

namespace pollwick {

// The symbol shown beside a kind's title (the store's title()):
// "waveform", "cable.connector", "magnifyingglass.circle", "note.text",
// "pencil.tip.crop.circle", "checklist", "paperclip".
std::string_view symbolName(ResearchItemKind kind);

// A stored read-only reason as shown after "read-only: ": the known
// reasons in their fixed wording (without the details the store adds to
// the newer-version reason), any other reason unchanged.
std::string readOnlyReasonText(std::string_view reason);

// One line per integrity finding: the path, then what is wrong. A changed
// file's line names neither digest.
std::string integrityIssueMessage(const ProjectIntegrityIssue& issue);

// The message for a store error.
std::string researchProjectErrorText(const ResearchProjectError& error);
// The message for any error: a store error as above, an annotation file's
// error by its own description, anything else by what() (or a generic
// sentence for an exception that is not a std::exception).
std::string researchProjectErrorText(const std::exception_ptr& error);

// The notice about what opening did with an interrupted save; none for
// ProjectRecovery::None.
std::optional<std::string> recoveryMessage(const ProjectRecovery& recovery);

// The notice about a manifest read from the older format `version`.
std::string migrationText(std::int64_t version, bool readOnly);

}  // namespace pollwick
