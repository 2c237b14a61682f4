#include "pollwick/remote_server/server_transfer_hooks.hpp"

namespace pollwick {

ServerTransferHooks::~ServerTransferHooks() = default;

}  // namespace pollwick
