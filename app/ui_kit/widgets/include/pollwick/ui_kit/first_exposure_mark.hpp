#pragma once

// A time stamp for the start-up benchmark: when POLLWICK_FIRST_EXPOSURE_MARK
// names a file (or a FIFO the benchmark reads), the first time one of the
// program's windows is shown on screen and has painted its first frame, the
// line "exposed <CLOCK_MONOTONIC nanoseconds>" is written to it. Without the
// variable nothing is installed.
//
// Header-only and on Qt Core and Gui alone, so the benchmark's bare Qt
// program carries the same mark without linking any of our libraries.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <QCoreApplication>
#include <QEvent>
#include <QWindow>

namespace pollwick::ui {

namespace first_exposure_parts {
class FirstExposureMark final : public QObject {
 public:
  FirstExposureMark(QCoreApplication* application, const char* file) : QObject(application), file_(file) {
    application->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (delivering_ || event->type() != QEvent::Expose || !watched->isWindowType()) return false;
    if (!static_cast<QWindow*>(watched)->isExposed()) return false;
    // A widget window paints its first frame while it handles the event:
    // deliver it here, then stamp.
    delivering_ = true;
    QCoreApplication::sendEvent(watched, event);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long nanoseconds = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    const int fd = ::open(file_, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd >= 0) {
      char line[64];
      const int length = std::snprintf(line, sizeof line, "exposed %lld\n", nanoseconds);
      if (length > 0 && ::write(fd, line, static_cast<size_t>(length)) < 0) {
        std::perror("POLLWICK_FIRST_EXPOSURE_MARK");
      }
      ::close(fd);
    } else {
      std::perror("POLLWICK_FIRST_EXPOSURE_MARK");
    }
    QCoreApplication::instance()->removeEventFilter(this);
    deleteLater();
    return true;
  }

 private:
  const char* file_;
  bool delivering_ = false;
};
}  // namespace first_exposure_parts

// Call once, after the application object is made.
inline void installFirstExposureMark() {
  const char* file = std::getenv("POLLWICK_FIRST_EXPOSURE_MARK");
  if (file == nullptr || *file == '\0' || QCoreApplication::instance() == nullptr) return;
  new first_exposure_parts::FirstExposureMark(QCoreApplication::instance(), file);
}

}  // namespace pollwick::ui
