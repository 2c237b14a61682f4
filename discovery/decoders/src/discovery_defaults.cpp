#include "pollwick/discovery_decoders/discovery_defaults.hpp"

namespace pollwick::DiscoveryDefaults {

UUID newDiscoveryCaptureID() { return UUID::random(); }

}  // namespace pollwick::DiscoveryDefaults
