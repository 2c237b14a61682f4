#pragma once

// Ends the event loop cleanly (status 0) on SIGINT and SIGTERM: the signal
// handler only writes a byte to a pipe, which the main thread reads through
// a socket notifier and answers by quitting the application, once the
// program's last work before it (setBeforeQuit) has called back; a second
// signal meanwhile quits at once.

#include <functional>
#include <utility>

#include <QObject>

namespace pollwick::app_main {

class QuitOnSignals final : public QObject {
 public:
  explicit QuitOnSignals(QObject* parent = nullptr);
  ~QuitOnSignals() override;
  QuitOnSignals(const QuitOnSignals&) = delete;
  QuitOnSignals& operator=(const QuitOnSignals&) = delete;

  // Run on the main thread at the first signal; the event loop ends when it
  // calls the function it is given. None: at once.
  void setBeforeQuit(std::function<void(std::function<void()> quit)> beforeQuit) {
    beforeQuit_ = std::move(beforeQuit);
  }

 private:
  std::function<void(std::function<void()> quit)> beforeQuit_;
  bool signalled_ = false;
};

}  // namespace pollwick::app_main
