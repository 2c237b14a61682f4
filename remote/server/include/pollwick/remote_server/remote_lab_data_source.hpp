#pragma once

// What the Remote Lab server asks of its host. The server never touches the
// devices, captures, profiles, files or test runs itself: everything a
// client may see or ask for comes from one host object implementing
// `RemoteLabDataSource`, given to the server when it is made.
//
// Seventeen requirements, in a fixed order. The first two hand out the streams
// the server's feed tasks pull from; the next fourteen are asynchronous:
// each takes a completion and calls it exactly once, from whatever thread the
// host works on, with its answer. None of them throws: every failure travels
// inside the answer. The last is a notice nothing answers. A host that
// offers only the base protocol implements requirements 0 to 6; 7 to 15 then
// answer with polite refusals, and 16 does nothing.
//
// The server calls these from several tasks at once (several sessions, up to
// eight requests of one session, and both feed tasks all the while) and never
// waits on its own queue for an answer: implementations must accept that.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pollwick/core/platform_texts.hpp"
#include "pollwick/capture/drain_result.hpp"
#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/profiles/device_profile.hpp"
#include "pollwick/remote_wire/capture_state.hpp"
#include "pollwick/remote_wire/command_messages.hpp"
#include "pollwick/remote_wire/direct_analysis.hpp"
#include "pollwick/remote_wire/file_lists.hpp"
#include "pollwick/remote_wire/handshake.hpp"
#include "pollwick/remote_wire/remote_file_kind.hpp"
#include "pollwick/remote_wire/remote_lab_failure.hpp"
#include "pollwick/remote_wire/test_runs.hpp"
#include "pollwick/remote_wire/transfer_manifest.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick {

// Who asks: built afresh by the server for every request it admits and every
// call the file exchange makes. A value: a later change of the session's
// level or of payload sharing does not reach a call already running.
struct RemoteRequester {
  std::string name;         // the client's name as its session knows it
  std::string fingerprint;  // the pinned peer's key fingerprint; empty without one
  PermissionLevel permission = PermissionLevel::viewOnly;  // when the request was admitted
  bool payloadsShared = false;  // whether payload bytes may leave this host, when admitted

  friend bool operator==(const RemoteRequester&, const RemoteRequester&) = default;
};

// The answer to a descriptor request.
struct DescriptorsResult {
  bool found = false;                 // false when the device ID names no known device
  std::vector<DescriptorBlob> blobs;  // in the host's order
  std::vector<std::string> errors;    // one sentence for each problem met while reading

  friend bool operator==(const DescriptorsResult&, const DescriptorsResult&) = default;
};

// One element of the capture stream.
struct CaptureFeed {
  // Transfers captured since the previous element, in capture order, shared
  // with the host's store (the server keeps them as they are, never a copy);
  // their `id` is not used (the server numbers events itself).
  std::vector<TransferPointer> events;
  // Transfers captured but not delivered since the previous element.
  std::int64_t dropped = 0;

  CaptureFeed() = default;
  CaptureFeed(std::vector<TransferPointer> events, std::int64_t dropped);
  // Transfers nobody shares yet: each is moved into a shared one.
  CaptureFeed(std::vector<TransferEvent> events, std::int64_t dropped);
};

// The files behind one entry of the file list, ready to be downloaded.
struct ExportedFile {
  struct Item {
    std::string path;           // the file's relative path inside the transfer
    std::filesystem::path url;  // the file on this host that is read and sent
    friend bool operator==(const Item&, const Item&) = default;
  };

  RemoteFileKind kind = RemoteFileKind::capture;
  std::string name;  // the title of what is downloaded
  std::string note;  // a remark shown to the client
  std::vector<Item> items;  // in transfer order
  // A folder the host made only for this export; the server deletes it when
  // the transfer ends. Nothing of the host's is deleted without it.
  std::optional<std::filesystem::path> temporaryDirectory;

  friend bool operator==(const ExportedFile&, const ExportedFile&) = default;
};

// A finished upload handed to the host. The folder belongs to the server,
// which deletes it as soon as `receiveUpload` has completed: the host copies
// or moves what it keeps before it completes.
struct ReceivedUpload {
  TransferManifest manifest;        // what the client sent, as checked
  std::filesystem::path directory;  // the files under the manifest's relative paths

  friend bool operator==(const ReceivedUpload&, const ReceivedUpload&) = default;
};

// A success flag and a message (capture control, profile upload).
struct RemoteLabOutcome {
  bool succeeded = false;
  std::string message;
  friend bool operator==(const RemoteLabOutcome&, const RemoteLabOutcome&) = default;
};

// Either an answer or a failure with a text for the user.
template <class T>
using RemoteLabAnswer = std::variant<T, RemoteLabError>;

// Called exactly once with a requirement's answer.
template <class T>
using RemoteLabCompletion = std::function<void(T)>;

// A stream the server's feed task pulls from: `next` asks for one element
// and `deliver` is called once, from any thread, with it, or with nothing
// once the host has ended the stream (when it turns the Remote Lab off).
// One request at a time: the feed task asks again after each delivery.
template <class T>
class RemoteLabStream {
 public:
  virtual ~RemoteLabStream() = default;
  virtual void next(std::function<void(std::optional<T>)> deliver) = 0;
  // The reader wants nothing more (its server is going): the host may drop
  // a waiting request and what it buffers for this stream. Default: nothing.
  virtual void close() {}
};

using DeviceUpdateStream = RemoteLabStream<std::vector<USBDevice>>;
using CaptureFeedStream = RemoteLabStream<CaptureFeed>;

class RemoteLabDataSource {
 public:
  // The texts of the default refusals.
  static inline const std::string_view noDirectAnalysisText = PlatformTexts::text(PlatformTexts::Key::remoteNoDirectAnalysis);
  static inline const std::string_view noFilesOfferedText = PlatformTexts::text(PlatformTexts::Key::remoteNoFilesOffered);
  static inline const std::string_view noFilesAcceptedText = PlatformTexts::text(PlatformTexts::Key::remoteNoFilesAccepted);
  // What a host answers when the files waiting for its user fill their room.
  static inline const std::string_view stagingFullText = PlatformTexts::text(PlatformTexts::Key::remoteStagingFull);
  static inline const std::string_view noTestsText = PlatformTexts::text(PlatformTexts::Key::remoteNoTests);
  static inline const std::string_view noRunText = PlatformTexts::text(PlatformTexts::Key::remoteNoRun);

  virtual ~RemoteLabDataSource() = default;

  // 0. Every element is the host's complete current device list, so a
  // consumer that falls behind loses nothing by skipping elements; a host may
  // keep only the newest few undelivered lists.
  virtual std::shared_ptr<DeviceUpdateStream> deviceUpdates() = 0;
  // 1. Every element carries only transfers not delivered before, in capture
  // order. An element the host cannot deliver never vanishes without trace:
  // its events and its own `dropped` are added to the `dropped` of the next
  // element delivered.
  virtual std::shared_ptr<CaptureFeedStream> captureFeed() = 0;
  // 2. The descriptors of a device (its registry entry ID), read from the
  // device itself when the client asked for that.
  virtual void descriptors(std::uint64_t deviceID, bool readFromDevice, const RemoteRequester& requester,
                           RemoteLabCompletion<DescriptorsResult> done) = 0;
  // 3. One profile command, answered with its reply.
  virtual void runCommand(const CommandRequest& request, const RemoteRequester& requester,
                          RemoteLabCompletion<CommandReply> done) = 0;
  // 4. A capture-control action.
  virtual void captureControl(const CaptureControlAction& action, const RemoteRequester& requester,
                              RemoteLabCompletion<RemoteLabOutcome> done) = 0;
  // 5. The profiles for a device, or all of them without one.
  virtual void profiles(std::optional<std::uint64_t> deviceID, RemoteLabCompletion<std::vector<DeviceProfile>> done) = 0;
  // 6. Profiles a client sends.
  virtual void uploadProfiles(std::vector<DeviceProfile> profiles, const RemoteRequester& requester,
                              RemoteLabCompletion<RemoteLabOutcome> done) = 0;

  // 7. A Direct Analysis action: each interim reply through `progress`, the
  // final one through `done`. Default: one final, unsuccessful reply with
  // `noDirectAnalysisText`; `progress` is never called. The server itself
  // asks for `cancel` when the Mac's user lowers a client's level below that
  // of a `start` still running: `requestID` is then the start's and the
  // requester holds the lowered level (which a client's own cancel needs
  // more than); the start's own answer still ends its request.
  virtual void directAnalysis(const DirectAnalysisAction& action, std::uint32_t requestID,
                              const RemoteRequester& requester, std::function<void(DirectAnalysisReply)> progress,
                              RemoteLabCompletion<DirectAnalysisReply> done);
  // 8. The files offered of the given kinds. Default: none.
  virtual void remoteFiles(std::set<RemoteFileKind> kinds, const RemoteRequester& requester,
                           RemoteLabCompletion<std::vector<RemoteFileEntry>> done);
  // 9. The files behind an entry of the file list (its `id`). Default: the
  // failure `noFilesOfferedText`.
  virtual void exportFile(const std::string& fileID, const RemoteRequester& requester,
                          RemoteLabCompletion<RemoteLabAnswer<ExportedFile>> done);
  // 10. A finished upload: a message for the client or a failure. Default:
  // the failure `noFilesAcceptedText`.
  virtual void receiveUpload(const ReceivedUpload& upload, const RemoteRequester& requester,
                             RemoteLabCompletion<RemoteLabAnswer<std::string>> done);
  // 11. The test sequences for a device, or all of them. Default: none.
  virtual void sequences(std::optional<std::uint64_t> deviceID, const RemoteRequester& requester,
                         RemoteLabCompletion<std::vector<RemoteSequenceSummary>> done);
  // 12. A test run: each phase through `progress`, the phase that ends it
  // through `done`. Default: `refused` with `noTestsText`.
  virtual void runTest(const UUID& sequenceID, std::uint64_t deviceID, const RemoteRequester& requester,
                       std::function<void(TestRunPhase)> progress, RemoteLabCompletion<TestRunPhase> done);
  // 13. Stops the requester's run. Default: `stopped` with `noRunText`.
  // The server itself calls it, with the reason "Stopped: this iPad's
  // permission on the Mac changed.", when the Mac's user lowers a client's
  // level below Test Automation while one of its runs goes on; the run's own
  // answer (`stopped`) still ends its request.
  virtual void stopTest(const RemoteRequester& requester, std::string reason, RemoteLabCompletion<TestRunPhase> done);
  // 14. Called once whenever a session ends. Default: nothing but `done`.
  virtual void sessionEnded(const RemoteRequester& requester, std::function<void()> done);
  // 15. The capture state of a device. Default: nothing.
  virtual void captureState(std::uint64_t deviceID, const RemoteRequester& requester,
                            RemoteLabCompletion<std::optional<RemoteCaptureState>> done);
  // 16. The client that sent an upload the host keeps for its user (its
  // `receiveUpload` succeeded) cancelled it: the host lets the file go.
  // Called on the server's queue; nothing waits for it. Default: nothing.
  virtual void uploadWithdrawn(const UUID& transferID, const RemoteRequester& requester);
};

std::size_t hashValue(const RemoteRequester& requester);

}  // namespace pollwick

template <>
struct std::hash<pollwick::RemoteRequester> {
  std::size_t operator()(const pollwick::RemoteRequester& v) const { return pollwick::hashValue(v); }
};
