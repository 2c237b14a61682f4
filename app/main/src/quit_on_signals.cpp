#include "quit_on_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace pollwick::app_main {

namespace quit_signals {
int pipeEnds[2] = {-1, -1};

extern "C" void onSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(pipeEnds[1], &byte, 1);
  errno = saved;
}
}  // namespace quit_signals

QuitOnSignals::QuitOnSignals(QObject* parent) : QObject(parent) {
  using namespace quit_signals;
  if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
  connect(notifier, &QSocketNotifier::activated, this, [this] {
    char buffer[16];
    while (::read(pipeEnds[0], buffer, sizeof buffer) > 0) {
    }
    // The event loop ends without asking: quit() would first ask each window
    // to close, and a window with unsaved work asks the user, whom a signal
    // does not wait for. What the program must finish first (its queued
    // writes) calls back; a second signal does not wait for it.
    if (std::exchange(signalled_, true) || !beforeQuit_) {
      QCoreApplication::exit(0);
      return;
    }
    beforeQuit_([] { QCoreApplication::exit(0); });
  });
  struct sigaction action {};
  action.sa_handler = &onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

QuitOnSignals::~QuitOnSignals() {
  using namespace quit_signals;
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  for (int& end : pipeEnds) {
    if (end >= 0) ::close(end);
    end = -1;
  }
}

}  // namespace pollwick::app_main
