#pragma once

// Files an iPad uploaded that wait for this computer's user: the waiting
// entry, how each kind's bytes are judged when they arrive, the names an
// accepted note or annotation set gets in a research project, and the texts
// of intake, accept and decline and of the pane's Incoming Files section.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/bytes/byte_reader.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/profiles/command_vocabulary.hpp"
#include "pollwick/remote_wire/remote_file_kind.hpp"
#include "pollwick/remote_wire/transfer_manifest.hpp"

namespace pollwick {

class ResearchProjects;
struct DeviceProfile;
struct DiscoverySession;

// One command a received profile carries, as the user sees it before
// accepting the profile: what the sender declared, not what it will be here.
struct ReceivedCommand {
  std::string name;     // made visible and cut as a client's name
  std::string request;  // the transport's one-line summary
  SafetyClass declaredSafety = SafetyClass::readOnly;
  VerificationStatus declaredVerification = VerificationStatus::observed;

  friend bool operator==(const ReceivedCommand&, const ReceivedCommand&) = default;
};

// One uploaded file waiting for the user's decision, in memory only.
struct IncomingRemoteFile {
  UUID id;  // the transfer's id (a new one for a profile of a profile upload)
  RemoteFileKind kind = RemoteFileKind::profile;
  std::string name;  // chosen on the iPad
  // The name it takes here once accepted: a profile's or a discovery
  // session's own name (made visible), else `name`.
  std::string importName;
  std::string note;  // the sender's remark, may be empty
  std::string from;  // the client's name
  std::string fingerprint;
  Date receivedAt;
  std::filesystem::path directory;  // its own folder in the inbox
  std::vector<TransferFile> files;  // exactly one
  // Whether the server holds a transfer that waits for the decision; a
  // profile of a profile upload has none.
  bool awaitsServer = true;
  // A profile's commands, in its order; empty for the other kinds.
  std::vector<ReceivedCommand> commands;

  // Notes and annotation sets go into a research project.
  bool needsProject() const {
    return kind == RemoteFileKind::researchNote || kind == RemoteFileKind::annotations;
  }
  // The sum of the files' byte counts.
  std::int64_t totalBytes() const;

  friend bool operator==(const IncomingRemoteFile&, const IncomingRemoteFile&) = default;
};

namespace remote_host {

// The largest note taken (1 MiB).
inline constexpr std::uint64_t maxNoteBytes = 1'048'576;
// The folder of waiting files in the private transfer folder.
inline constexpr std::string_view inboxFolderName = "Pollwick-RemoteLab-Inbox";

// ---- Intake ----
inline constexpr std::string_view oneFilePerTransferText = "Send one file per transfer.";
inline constexpr std::string_view couldNotReadUploadText = "The computer couldn't read the received file.";
inline constexpr std::string_view couldNotKeepPrefix = "The computer couldn't keep the file: ";
inline constexpr std::string_view uploadWaitsText =
    "Verified on the computer. Waiting for the computer's user to accept or decline it.";
inline constexpr std::string_view notAProfileText = "The file isn't a Pollwick device profile of a supported version.";
inline constexpr std::string_view notADiscoverySessionText = "The file isn't a Pollwick Command Discovery session.";
inline constexpr std::string_view notANoteText = "A note must be UTF-8 text of at most 1 MiB.";
inline constexpr std::string_view notAnAnnotationSetText = "The file isn't a Pollwick annotation set.";

// Why the bytes of an upload of `kind` are refused (the kind's message and
// what its reader found: the JSON error with its line and column, the key
// at fault, a newer version), or none when they are taken. Only the four
// kinds a client may send are ever taken.
std::optional<std::string> uploadRefusal(RemoteFileKind kind, ByteSpan bytes);
// The most bytes read of an upload of `kind`: a note's limit, else the
// largest upload.
std::uint64_t uploadReadLimit(RemoteFileKind kind);

// What the check of an upload found: the refusal's text, or none (taken)
// with a profile's commands and, for a profile or a discovery session, the
// name it takes here.
struct UploadCheck {
  std::optional<std::string> refusal;
  std::vector<ReceivedCommand> commands;
  std::optional<std::string> importName;
};
// The bytes of an upload's single file, on the calling thread: the path
// resolved beneath `directory` (refused when it leaves it), opened there
// without following a link, its size checked before reading, then judged
// by kind. A file that can't be read is refused with the reason, never a
// path of this computer.
UploadCheck checkUpload(RemoteFileKind kind, const TransferFile& file, const std::filesystem::path& directory);
// The commands of a received profile as its acceptance lists them.
std::vector<ReceivedCommand> receivedCommands(const DeviceProfile& profile);
// Text a client chose (a name, a note, a profile's or a command's name) as
// this computer shows and logs it: made visible, cut as a client's name.
std::string clientText(std::string_view text);
// A received profile or discovery session with every text of it that
// becomes a name or a marker here passed through clientText: the
// profile's and its commands' names; the session's name, its captures'
// labels and its observations' labels.
DeviceProfile withClientNames(DeviceProfile profile);
DiscoverySession withClientNames(DiscoverySession session);
// The bytes of the waiting file, read as checkUpload reads them (at most
// the largest upload); none when the file can't be resolved or read.
std::optional<Bytes> readWaitingFile(const IncomingRemoteFile& file);

// "Remote Lab: <from> sent <name>. Accept or decline it in Remote Lab › Incoming Files."
std::string uploadArrivedLine(std::string_view from, std::string_view name);
// "Received <n> profiles. They wait for the computer's user in Remote Lab › Incoming Files."
std::string profilesReceivedText(std::size_t count);

// "Remote Lab: <from> cancelled <name>; it no longer waits in Incoming Files."
std::string withdrawnLine(std::string_view name, std::string_view from);
// "Added as “<name>”.": shown with a waiting file whose own name differs
// from the one it was sent as.
std::string importNameText(std::string_view importName);
// "Sent as “<name>”."
std::string sentAsText(std::string_view name);

// ---- Accept and decline ----
inline constexpr std::string_view fileGoneText = "The file is no longer on the computer.";
inline constexpr std::string_view kindNotTakenText = "The computer doesn't take this kind of file.";
inline constexpr std::string_view profileAcceptedText =
    "Added to the computer's profile library. Its commands are Candidate until they are verified on this computer.";
inline constexpr std::string_view discoveryAcceptedText = "Added to Command Discovery on the computer.";
inline constexpr std::string_view declinedText = "Declined by the computer's user.";
// An accepted file the computer couldn't store: it stays waiting there.
inline constexpr std::string_view notStoredText =
    "Not added: the computer couldn't save it to disk. It still waits there in Incoming Files.";

// "Remote Lab (<from>)": the source an accepted profile is imported from.
std::string profileSource(std::string_view from);
std::string discoveryImportedLine(std::string_view sessionName, std::string_view from);
// "Added <item> to the project (<Notes|Annotations>)."
std::string itemAddedLine(std::string_view itemDisplayName, std::string_view kindTitle);
// "Added <name> from <from> to the project <project>."
std::string fileAddedLine(std::string_view name, std::string_view from, std::string_view project);
// "Added to the project "<project>" on the computer."
std::string projectAcceptedText(std::string_view project);
// "Couldn't apply <name> from <from>: <error>"
std::string couldNotApplyLine(std::string_view name, std::string_view from, std::string_view error);
// "Declined <name> from <from>."
std::string declinedLine(std::string_view name, std::string_view from);
// "Already being added: “<name>” was not declined.": a decline that came
// after the file's accept had begun.
std::string notDeclinedLine(std::string_view name);

// A name for one file: letters, marks and digits (Unicode categories L, M
// and N), the space, "-" and "_" kept, every other scalar "_"; spaces
// trimmed; the first 80 user-perceived characters; "note" when nothing is
// left; then "." and the extension.
std::string safeFileName(std::string_view name, std::string_view extension);
// The original file name of the item the file becomes: "annotations-" and
// the first 8 characters of its id with ".json" for an annotation set, the
// safe name with "md" for a note.
std::string itemFileName(const IncomingRemoteFile& file);
// The project folder's last component without its extension.
std::string projectName(const std::filesystem::path& project);

// ---- The Incoming Files section ----
inline constexpr std::string_view incomingFooter =
    "Profiles go to Device Profiles, discovery sessions to Command Discovery, notes and annotations to the project "
    "you choose. Files that wait here are discarded when Pollwick quits.";
inline constexpr std::string_view noIncomingText = "No files from iPads are waiting.";
inline constexpr std::string_view profileNoticeText =
    "Its commands arrive as Candidate, without the sender's safety policy or classes, until they are verified on "
    "this computer.";

// ---- Accepting a received profile ----
// "Accept the profile <name>?"
std::string receivedProfileTitle(std::string_view name);
// "It carries <n> commands. ..." (or "It carries no commands.")
std::string receivedProfileIntro(std::size_t commands);
// "<name> · <request> · sent as <class>, <verification>"
std::string receivedCommandLine(const ReceivedCommand& command);
inline constexpr std::string_view projectLabel = "Project";
inline constexpr std::string_view chooseProjectText = "Choose a Project";
inline constexpr std::string_view declineTitle = "Decline";
inline constexpr std::string_view acceptTitle = "Accept";
// The symbol of a kind's row: "doc.badge.gearshape", "magnifyingglass",
// "note.text", "text.bubble", else "doc".
std::string_view kindSymbol(RemoteFileKind kind);
// "From <from>, <time>. SHA-256 checked on this computer."
std::string incomingFromText(std::string_view from, std::string_view time);

// The project a waiting file goes to unless the user picks one: the
// controller's open project while it is open for editing (wherever it
// lies), else none.
std::optional<std::filesystem::path> defaultIncomingProject(const ResearchProjects& research);
// The file's project: the user's pick for it, else the default.
std::optional<std::filesystem::path> incomingProject(const IncomingRemoteFile& file,
                                                     const std::map<UUID, std::filesystem::path>& choices,
                                                     const std::optional<std::filesystem::path>& fallback);
// Accept is offered unless the file needs a project and has none.
inline bool canAccept(const IncomingRemoteFile& file, const std::optional<std::filesystem::path>& project) {
  return !file.needsProject() || project.has_value();
}

}  // namespace remote_host

}  // namespace pollwick
