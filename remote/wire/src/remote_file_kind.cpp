#include "pollwick/remote_wire/remote_file_kind.hpp"

#include "pollwick/core/enum_table.hpp"

namespace pollwick {

namespace {

struct FileKindRow {
  RemoteFileKind value;
  std::string_view raw;
  std::string_view title;
  bool macOffers;
  bool iPadMaySend;
  PermissionLevel uploadPermission;
};

constexpr auto fileKinds = enumTable<FileKindRow>({
    {RemoteFileKind::capture, "capture", "Capture", true, false, PermissionLevel::captureControl},
    {RemoteFileKind::profile, "profile", "Device Profile", true, true, PermissionLevel::testAutomation},
    {RemoteFileKind::discoverySession, "discoverySession", "Discovery Session", true, true,
     PermissionLevel::captureControl},
    {RemoteFileKind::directSession, "directSession", "Direct Analysis Session", true, false,
     PermissionLevel::captureControl},
    {RemoteFileKind::project, "project", "Research Project", true, false, PermissionLevel::captureControl},
    {RemoteFileKind::captureStatus, "captureStatus", "Capture Status Diagnostics", true, false,
     PermissionLevel::captureControl},
    {RemoteFileKind::testResult, "testResult", "Test Result", true, false, PermissionLevel::captureControl},
    {RemoteFileKind::researchNote, "researchNote", "Research Note", false, true, PermissionLevel::captureControl},
    {RemoteFileKind::annotations, "annotations", "Annotations", false, true, PermissionLevel::captureControl},
});
constexpr auto fileKindCases = fileKinds.cases();

}  // namespace

const std::array<RemoteFileKind, 9>& allRemoteFileKinds() { return fileKindCases; }
std::string_view rawValue(RemoteFileKind kind) { return fileKinds.rawValue(kind); }
std::optional<RemoteFileKind> remoteFileKindFromRaw(std::string_view raw) { return fileKinds.fromRaw(raw); }
std::string_view title(RemoteFileKind kind) { return fileKinds.title(kind); }
bool macOffers(RemoteFileKind kind) { return fileKinds.row(kind).macOffers; }
bool iPadMaySend(RemoteFileKind kind) { return fileKinds.row(kind).iPadMaySend; }
PermissionLevel uploadPermission(RemoteFileKind kind) { return fileKinds.row(kind).uploadPermission; }

RemoteFileKind json::readRemoteFileKind(const In& in) { return fileKinds.read(in); }

}  // namespace pollwick
