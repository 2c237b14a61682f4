#pragma once

// What the direct-analysis sources share: finding a session in the list.

#include <vector>

#include "pollwick/core/uuid.hpp"
#include "pollwick/discovery_sessions/direct_analysis_session.hpp"

namespace pollwick::lab_internal {

// The first session with the id; null for none.
const DirectAnalysisSession* findDirectSession(const std::vector<DirectAnalysisSession>& list, const UUID& id);

}  // namespace pollwick::lab_internal
