#pragma once

// One running copy of the program per user. Every launch makes one check,
// first thing: the launch that finds no copy running takes the channel at
// once (a lock file held for its whole life, and the socket
// $XDG_RUNTIME_DIR/pollwick-instance listening from that moment), so a
// launch started a moment later always finds it and hands over its project
// arguments (absolute paths, each ended by a NUL, as a file name may hold a
// line feed), which wait on the socket until the first copy is ready to
// take them. The copy answers a whole hand-over, and opens it only once the
// launch, having had the answer within its time, confirms it; a launch that
// has no answer in time gives up and opens its projects itself, never
// confirming (and the copy, finding the launch gone unconfirmed, drops
// them, even when it had answered meanwhile).
// Without a runtime folder, or with one that is not the user's with mode
// 0700 (said on standard error), every launch runs on its own. Plain
// Unix-domain sockets under Qt's event loop (no network library to load at
// start).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

class QSocketNotifier;

namespace pollwick::ui {

class InstanceChannel final : public QObject {
 public:
  using Receiver = std::function<void(std::vector<std::filesystem::path>)>;

  enum class Launch {
    // No copy was running: this one holds the channel.
    first,
    // `paths` went to the copy running; this launch ends.
    handedOver,
    // Runs on its own, `paths` included: no runtime folder, one that is not
    // the user's with mode 0700, the channel could not be made, or the copy
    // running took nothing in time (all but the first said on standard
    // error).
    alone,
  };

  // The socket's path: <runtime folder>/pollwick-instance; nothing without
  // a runtime folder.
  static std::optional<std::filesystem::path> socketPath();

  // The check: takes the channel when no copy holds it, else hands `paths`
  // to the copy that does, waiting up to `timeoutMs` for it to take them
  // (a copy still starting takes them once it calls `receive`) and
  // confirming its answer then.
  explicit InstanceChannel(const std::vector<std::filesystem::path>& paths, int timeoutMs = 10000,
                           QObject* parent = nullptr);
  ~InstanceChannel() override;

  Launch launch() const { return launch_; }
  bool listening() const;

  // From now on each later launch's hand-over (those that came while this
  // copy was starting first) calls `receiver` on the main thread, with what
  // that launch passed (maybe nothing). Only for the first copy.
  void receive(Receiver receiver);

 private:
  void acceptConnections();

  Launch launch_ = Launch::alone;
  Receiver receiver_;
  int lock_ = -1;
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
