#include "pollwick/remote_wire/remote_file_kind.hpp"

#include "pollwick/core/enum_table.hpp"

namespace pollwick {

namespace {

struct FileKindRow {
  RemoteFileKind value;
  std::string_view raw;
  std::string_view title;
  PermissionLevel uploadPermission;
};

constexpr auto fileKinds = enumTable<FileKindRow>({
    {RemoteFileKind::capture, "capture", "Capture", PermissionLevel::captureControl},
    {RemoteFileKind::profile, "profile", "Device Profile", PermissionLevel::testAutomation},
    {RemoteFileKind::discoverySession, "discoverySession", "Discovery Session", PermissionLevel::captureControl},
    {RemoteFileKind::directSession, "directSession", "Direct Analysis Session", PermissionLevel::captureControl},
    {RemoteFileKind::project, "project", "Research Project", PermissionLevel::captureControl},
    {RemoteFileKind::captureStatus, "captureStatus", "Capture Status Diagnostics", PermissionLevel::captureControl},
    {RemoteFileKind::testResult, "testResult", "Test Result", PermissionLevel::captureControl},
    {RemoteFileKind::researchNote, "researchNote", "Research Note", PermissionLevel::captureControl},
    {RemoteFileKind::annotations, "annotations", "Annotations", PermissionLevel::captureControl},
});
constexpr auto fileKindCases = fileKinds.cases();

}  // namespace

const std::array<RemoteFileKind, 9>& allRemoteFileKinds() { return fileKindCases; }
std::string_view rawValue(RemoteFileKind kind) { return fileKinds.rawValue(kind); }
std::optional<RemoteFileKind> remoteFileKindFromRaw(std::string_view raw) { return fileKinds.fromRaw(raw); }
std::string_view title(RemoteFileKind kind) { return fileKinds.title(kind); }
PermissionLevel uploadPermission(RemoteFileKind kind) { return fileKinds.row(kind).uploadPermission; }
RemoteFileKind readRemoteFileKind(const json::In& in) { return fileKinds.read(in); }

}  // namespace pollwick
