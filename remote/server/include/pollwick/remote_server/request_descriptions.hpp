#pragma once

// The one-line texts by which the audit log names what a client asked for:
// every client message has one (a refusal is recorded under it too), and a
// transfer request's text is shared with the file exchange's own entries.
// Device IDs and counts are written in decimal; a short ID is the first 8
// characters of a UUID's upper-case text.

#include <string>

#include "pollwick/core/uuid.hpp"
#include "pollwick/remote_wire/messages.hpp"
#include "pollwick/remote_wire/transfer_messages.hpp"

namespace pollwick {

// "Read descriptors from device 7", "Subscribe (3 devices)", "Resync events
// 11–20", "Command 6F1C2A90 to device 4097", ...
std::string describeRequest(const ClientMessage& message);
// "Download <file ID>", "Resume download 6F1C2A90 at file 2, byte 262144",
// "Upload Device Profile \"Lamp\" (2 files, 1200 bytes)", ...
std::string describeTransferAction(const TransferAction& action);
// The first 8 characters of the UUID's upper-case text.
std::string shortID(const UUID& id);

}  // namespace pollwick
