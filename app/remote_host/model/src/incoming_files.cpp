#include "pollwick/app_remote_host/incoming_files.hpp"

#include <exception>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "pollwick/app_research/research_projects.hpp"
#include "pollwick/capture/capture_file_error.hpp"
#include "pollwick/core/errno_text.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/utf8.hpp"
#include "pollwick/discovery_sessions/discovery_session.hpp"
#include "pollwick/profiles/device_profile.hpp"
#include "pollwick/projects/annotation_set.hpp"
#include "pollwick/projects/project_folder.hpp"
#include "pollwick/remote_wire/peer_text.hpp"
#include "pollwick/remote_wire/transfer_path.hpp"
#include "pollwick/core/byte_count_text.hpp"

namespace pollwick {

std::int64_t IncomingRemoteFile::totalBytes() const {
  std::int64_t total = 0;
  for (const TransferFile& file : files) total += file.byteCount > 0 ? file.byteCount : 0;
  return total;
}

namespace remote_host {

namespace {

// The refusal's sentence, then the reader's reason when it has one.
std::string withReason(std::string_view sentence, std::string_view reason) {
  if (reason.empty()) return std::string(sentence);
  return fmt::format("{} {}", sentence, reason);
}

// None when the decoder takes the bytes; else `sentence` and what the
// decoder found (not its own copy of the sentence).
template <class Decode>
std::optional<std::string> refusalOf(std::string_view sentence, Decode decode) {
  try {
    decode();
    return std::nullopt;
  } catch (const AnnotationFileFailure& failure) {
    const AnnotationFileError& error = failure.error;
    return withReason(sentence,
                      error.kind == AnnotationFileError::Kind::notAnnotations ? error.reason : error.message());
  } catch (const ProfileFailure& failure) {
    return withReason(sentence, failure.error.kind == ProfileError::Kind::notAProfile ? "" : failure.error.message());
  } catch (const CaptureFileFailure& failure) {
    const auto* notACapture = failure.error.as<CaptureFileError::NotACapture>();
    return withReason(sentence, notACapture != nullptr ? notACapture->reason : failure.error.message());
  } catch (const std::exception& failure) {
    return withReason(sentence, failure.what());
  } catch (...) {
    return std::string(sentence);
  }
}

// Why an upload's file could not be read, without the computer's paths
// (the text goes to the peer).
std::string readFailureReason(const FileSystemError& error) {
  if (error.sizeLimit) return fmt::format("The file is larger than the limit of {} bytes.", *error.sizeLimit);
  if (error.notRegularFile) return "It isn't a regular file.";
  return errnoCause(error.code) + ".";
}

// The file's path beneath `directory`, as components joined by "/"; throws
// when it leaves the folder.
std::string relativePath(const TransferFile& file, const std::filesystem::path& directory) {
  const std::filesystem::path resolved = TransferPath::resolve(file.path, directory);
  std::filesystem::path base = std::filesystem::absolute(directory).lexically_normal();
  if (!base.has_filename()) base = base.parent_path();
  return resolved.lexically_relative(base).generic_string();
}

}  // namespace

std::optional<std::string> uploadRefusal(RemoteFileKind kind, ByteSpan bytes) {
  switch (kind) {
    case RemoteFileKind::profile:
      return refusalOf(notAProfileText, [&] { (void)DeviceProfile::decode(bytes); });
    case RemoteFileKind::discoverySession:
      return refusalOf(notADiscoverySessionText, [&] { (void)DiscoverySession::decode(bytes); });
    case RemoteFileKind::researchNote: {
      const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      if (bytes.size() > maxNoteBytes || !isValidUTF8(text)) return std::string(notANoteText);
      return std::nullopt;
    }
    case RemoteFileKind::annotations:
      return refusalOf(notAnAnnotationSetText, [&] { (void)AnnotationSet::decode(bytes); });
    default:
      return std::string(oneFilePerTransferText);
  }
}

std::uint64_t uploadReadLimit(RemoteFileKind kind) {
  if (kind == RemoteFileKind::researchNote) return maxNoteBytes;
  return static_cast<std::uint64_t>(TransferLimits{}.maxUploadBytes);
}

UploadCheck checkUpload(RemoteFileKind kind, const TransferFile& file, const std::filesystem::path& directory) {
  UploadCheck check;
  Bytes bytes;
  try {
    const std::string relative = relativePath(file, directory);
    bytes = ProjectFolder::open(directory).read(relative, uploadReadLimit(kind));
  } catch (const FileSystemFailure& failure) {
    // A note larger than its limit is refused before it is read.
    if (kind == RemoteFileKind::researchNote && failure.error.sizeLimit) return {std::string(notANoteText), {}};
    return {withReason(couldNotReadUploadText, readFailureReason(failure.error)), {}};
  } catch (...) {
    return {std::string(couldNotReadUploadText), {}};
  }
  // Decoded once: the verdict, and what the user is shown of it.
  switch (kind) {
    case RemoteFileKind::profile:
      check.refusal = refusalOf(notAProfileText, [&] {
        const DeviceProfile profile = DeviceProfile::decode(ByteSpan(bytes));
        check.commands = receivedCommands(profile);
        check.importName = clientText(profile.name);
      });
      break;
    case RemoteFileKind::discoverySession:
      check.refusal = refusalOf(notADiscoverySessionText,
                                [&] { check.importName = clientText(DiscoverySession::decode(ByteSpan(bytes)).name); });
      break;
    default:
      check.refusal = uploadRefusal(kind, ByteSpan(bytes));
      break;
  }
  if (check.refusal) return {check.refusal, {}, {}};
  return check;
}

std::vector<ReceivedCommand> receivedCommands(const DeviceProfile& profile) {
  std::vector<ReceivedCommand> out;
  out.reserve(profile.commands.size());
  for (const CommandDefinition& command : profile.commands) {
    out.push_back({clientText(command.name), command.transport.summary(), command.safety, command.verification});
  }
  return out;
}

std::string clientText(std::string_view text) { return PeerText::name(text); }

DeviceProfile withClientNames(DeviceProfile profile) {
  profile.name = clientText(profile.name);
  for (CommandDefinition& command : profile.commands) command.name = clientText(command.name);
  return profile;
}

DiscoverySession withClientNames(DiscoverySession session) {
  session.name = clientText(session.name);
  for (SessionCapture& capture : session.captures) capture.label = clientText(capture.label);
  for (ObservationEvent& event : session.events) event.label = clientText(event.label);
  return session;
}

std::string receivedProfileTitle(std::string_view name) { return fmt::format("Accept the profile {}?", name); }

std::string receivedProfileIntro(std::size_t commands) {
  if (commands == 0) return "It carries no commands.";
  return fmt::format(
      "It carries {}. They arrive as Candidate and aren't sent until you verify them on this computer; "
      "the sender's safety policy and safety classes aren't taken.",
      countedText(commands, "command", "commands"));
}

std::string receivedCommandLine(const ReceivedCommand& command) {
  return fmt::format("{} \u00b7 {} \u00b7 sent as {}, {}", command.name, command.request, title(command.declaredSafety),
                     title(command.declaredVerification));
}

std::optional<Bytes> readWaitingFile(const IncomingRemoteFile& file) {
  if (file.files.empty()) return std::nullopt;
  try {
    const std::string relative = relativePath(file.files.front(), file.directory);
    return ProjectFolder::open(file.directory).read(relative, uploadReadLimit(RemoteFileKind::capture));
  } catch (...) {
    return std::nullopt;
  }
}

std::string uploadArrivedLine(std::string_view from, std::string_view name) {
  return fmt::format("Remote Lab: {} sent {}. Accept or decline it in Remote Lab \u203a Incoming Files.", from, name);
}

std::string profilesReceivedText(std::size_t count) {
  return fmt::format("Received {}. They wait for the computer's user in Remote Lab \u203a Incoming Files.",
                     countedText(count, "profile", "profiles"));
}

std::string withdrawnLine(std::string_view name, std::string_view from) {
  return fmt::format("Remote Lab: {} cancelled {}; it no longer waits in Incoming Files.", from, name);
}

std::string importNameText(std::string_view importName) {
  return fmt::format("Added as \u201c{}\u201d.", importName);
}

std::string sentAsText(std::string_view name) { return fmt::format("Sent as \u201c{}\u201d.", name); }

std::string profileSource(std::string_view from) { return fmt::format("Remote Lab ({})", from); }

std::string discoveryImportedLine(std::string_view sessionName, std::string_view from) {
  return fmt::format("Imported Command Discovery session {} from {}.", sessionName, from);
}

std::string itemAddedLine(std::string_view itemDisplayName, std::string_view kindTitle) {
  return fmt::format("Added {} to the project ({}).", itemDisplayName, kindTitle);
}

std::string fileAddedLine(std::string_view name, std::string_view from, std::string_view project) {
  return fmt::format("Added {} from {} to the project {}.", name, from, project);
}

std::string projectAcceptedText(std::string_view project) {
  return fmt::format("Added to the project \u201c{}\u201d on the computer.", project);
}

std::string couldNotApplyLine(std::string_view name, std::string_view from, std::string_view error) {
  return fmt::format("Couldn't apply {} from {}: {}", name, from, error);
}

std::string declinedLine(std::string_view name, std::string_view from) {
  return fmt::format("Declined {} from {}.", name, from);
}

std::string notDeclinedLine(std::string_view name) {
  return fmt::format("Already being added: \u201c{}\u201d was not declined.", name);
}

std::string safeFileName(std::string_view name, std::string_view extension) {
  const std::string valid = validUTF8(name);
  std::string mapped;
  mapped.reserve(valid.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(valid.data());
  const auto length = static_cast<std::int32_t>(valid.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    const bool kept = c == ' ' || c == '-' || c == '_' ||
                      (c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0);
    if (kept) {
      mapped.append(valid, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    } else {
      mapped += '_';
    }
  }
  const auto first = mapped.find_first_not_of(' ');
  std::string trimmed = first == std::string::npos ? std::string() : mapped.substr(first, mapped.find_last_not_of(' ') - first + 1);
  std::string kept(firstGraphemes(trimmed, 80));
  if (kept.empty()) kept = "note";
  return kept + "." + std::string(extension);
}

std::string itemFileName(const IncomingRemoteFile& file) {
  if (file.kind == RemoteFileKind::annotations) return "annotations-" + file.id.text().substr(0, 8) + ".json";
  return safeFileName(file.name, "md");
}

std::string projectName(const std::filesystem::path& project) {
  std::filesystem::path location = project.lexically_normal();
  if (!location.has_filename()) location = location.parent_path();
  return validUTF8(location.stem().string());
}

std::string_view kindSymbol(RemoteFileKind kind) {
  switch (kind) {
    case RemoteFileKind::profile:
      return "doc.badge.gearshape";
    case RemoteFileKind::discoverySession:
      return "magnifyingglass";
    case RemoteFileKind::researchNote:
      return "note.text";
    case RemoteFileKind::annotations:
      return "text.bubble";
    default:
      return "doc";
  }
}

std::string incomingFromText(std::string_view from, std::string_view time) {
  return fmt::format("From {}, {}. SHA-256 checked on this computer.", from, time);
}

std::optional<std::filesystem::path> defaultIncomingProject(const ResearchProjects& research) {
  const auto& open = research.current();
  if (!open || research.isReadOnly()) return std::nullopt;
  return open->url();
}

std::optional<std::filesystem::path> incomingProject(const IncomingRemoteFile& file,
                                                     const std::map<UUID, std::filesystem::path>& choices,
                                                     const std::optional<std::filesystem::path>& fallback) {
  if (const auto found = choices.find(file.id); found != choices.end()) return found->second;
  return fallback;
}

}  // namespace remote_host

}  // namespace pollwick
