#pragma once

// The pinned peers and the identity store are shared with the client, so
// they live in the wire library.

#include "pollwick/remote_wire/pinned_peers.hpp"
