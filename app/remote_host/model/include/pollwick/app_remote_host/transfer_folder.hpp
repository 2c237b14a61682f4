#pragma once

// The Remote Lab's private folder for files on their way: the inbox of
// uploads waiting for the user, the exports being downloaded and the
// server's staging folders. It lives in the system's temporary folder (on
// disk: downloads reach a gibibyte, more than the small in-memory runtime
// folder should hold) under a fixed name per user, "Pollwick-RemoteLab-<uid>",
// used only while it is ours: a real folder (not a link), owned by this
// user, open to nobody else. Otherwise a new private folder is made with
// mkdtemp beside it. Whatever the folder holds is left over from an earlier
// run and is removed when it is taken.

#include <filesystem>
#include <optional>

namespace pollwick::remote_host {

// The folder in `base` (the system's temporary folder when not given:
// $TMPDIR when absolute, else /tmp), emptied; `base` itself when no private
// folder can be made there.
std::filesystem::path takeTransferFolder(const std::optional<std::filesystem::path>& base = std::nullopt);

}  // namespace pollwick::remote_host
