#pragma once

// Ends the event loop cleanly (status 0) on SIGINT and SIGTERM: the signal
// handler only writes a byte to a pipe, which the main thread reads through
// a socket notifier and answers by quitting the application.

#include <QObject>

namespace pollwick::app_main {

class QuitOnSignals final : public QObject {
 public:
  explicit QuitOnSignals(QObject* parent = nullptr);
  ~QuitOnSignals() override;
  QuitOnSignals(const QuitOnSignals&) = delete;
  QuitOnSignals& operator=(const QuitOnSignals&) = delete;
};

}  // namespace pollwick::app_main
