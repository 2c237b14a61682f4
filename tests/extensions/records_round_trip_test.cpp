// Every record whose JSON comes from a field list, each member set, written
// and read back: a member its list leaves out comes back at its default.

#include <gtest/gtest.h>

#include "record_members.hpp"

#include "pollwick/extensions/extension_manifest.hpp"

namespace pollwick {
namespace {

POLLWICK_EVERY_MEMBER_SURVIVES(ExtensionRecordsRoundTrip, ExtensionManifest, ExtensionSignature);

}  // namespace
}  // namespace pollwick
