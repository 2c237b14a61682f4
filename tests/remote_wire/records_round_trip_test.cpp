// Every payload record whose JSON comes from a field list, each member set,
// written and read back: a member its list leaves out comes back at its
// default.

#include <gtest/gtest.h>

#include "record_members.hpp"

#include "pollwick/remote_wire/capture_state.hpp"
#include "pollwick/remote_wire/command_messages.hpp"
#include "pollwick/remote_wire/device_messages.hpp"
#include "pollwick/remote_wire/direct_analysis.hpp"
#include "pollwick/remote_wire/file_lists.hpp"
#include "pollwick/remote_wire/handshake.hpp"
#include "pollwick/remote_wire/pinned_peers.hpp"
#include "pollwick/remote_wire/profile_messages.hpp"
#include "pollwick/remote_wire/stream_messages.hpp"
#include "pollwick/remote_wire/test_runs.hpp"
#include "pollwick/remote_wire/transfer_manifest.hpp"
#include "pollwick/remote_wire/transfer_messages.hpp"

namespace pollwick {
namespace {

POLLWICK_EVERY_MEMBER_SURVIVES(RemoteRecordsRoundTrip,
    AuthProof, Bye, CaptureControlReply, CaptureControlRequest, CommandReply, CommandRequest, Credit,
    DescriptorsReply, DescriptorsRequest, DeviceDelta, DeviceList, DirectAnalysisReply, DirectAnalysisRequest,
    DirectAnalysisSnapshot, FileListReply, FileListRequest, GapNotice, Hello, PinnedPeer, ProfileMessage, Refusal,
    RemoteCaptureState, RemoteFileEntry, RemoteSequenceSummary, ResyncRequest, SessionInfo, StatsSample, Subscribe,
    TestRunRequest, TestRunUpdate, TransferFile, TransferManifest, TransferRequest, TransferStatus, Unsubscribe);

}  // namespace
}  // namespace pollwick
