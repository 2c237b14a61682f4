#pragma once

// One running copy of the program per user: the first listens on a local
// socket in $XDG_RUNTIME_DIR; a later launch connects, hands over its
// project arguments (absolute paths, one per line) and ends. Without a
// runtime folder every launch runs on its own. Plain Unix-domain sockets
// under Qt's event loop (no network library to load at start).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <QObject>

class QSocketNotifier;

namespace pollwick::ui {

class InstanceChannel final : public QObject {
 public:
  using Receiver = std::function<void(std::vector<std::filesystem::path>)>;

  // The socket's path: <runtime folder>/pollwick-instance; nothing without
  // a runtime folder.
  static std::optional<std::filesystem::path> socketPath();

  // Hands `paths` to a running copy; false when none answers in time.
  static bool forward(const std::vector<std::filesystem::path>& paths, int timeoutMs = 2000);

  // Listens for later launches (a stale socket left by a copy that ended is
  // replaced); each hand-over calls `receiver` on the main thread, with
  // what that launch passed (maybe nothing).
  explicit InstanceChannel(Receiver receiver, QObject* parent = nullptr);
  ~InstanceChannel() override;
  bool listening() const;

 private:
  void acceptConnections();

  Receiver receiver_;
  int listener_ = -1;
  std::filesystem::path listening_;
  std::uint64_t socketFile_ = 0;  // its inode: removed at the end only if still ours
  QSocketNotifier* notifier_ = nullptr;
};

// `arguments` as absolute paths against `folder` (relative ones joined to
// it), in order, without "." and ".." components or a trailing "/".
std::vector<std::filesystem::path> absoluteArguments(const std::vector<std::string>& arguments,
                                                     const std::filesystem::path& folder);

}  // namespace pollwick::ui
