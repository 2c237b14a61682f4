#include "pollwick/ui_shell/instance_channel.hpp"

#include <QLocalServer>
#include <QLocalSocket>

#include "pollwick/core/xdg_folders.hpp"

namespace pollwick::ui {

std::optional<std::filesystem::path> InstanceChannel::socketPath() {
  const auto runtime = xdg::runtimeDir();
  if (!runtime) return std::nullopt;
  return *runtime / "pollwick-instance";
}

bool InstanceChannel::forward(const std::vector<std::filesystem::path>& paths, int timeoutMs) {
  const auto path = socketPath();
  if (!path) return false;
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(path->string()));
  if (!socket.waitForConnected(timeoutMs)) return false;
  QByteArray message;
  for (const auto& p : paths) {
    message += QByteArray::fromStdString(p.string());
    message += '\n';
  }
  // An empty line ends the hand-over, so that a launch without arguments
  // is told apart from a connection that broke off.
  message += '\n';
  socket.write(message);
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  // The running copy closes the connection once it has the message.
  socket.waitForDisconnected(timeoutMs);
  return true;
}

InstanceChannel::InstanceChannel(Receiver receiver, QObject* parent) : QObject(parent), receiver_(std::move(receiver)) {
  const auto path = socketPath();
  if (!path) return;
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  const QString name = QString::fromStdString(path->string());
  if (!server_->listen(name)) {
    // Nobody answered there (the caller checked): a socket file left by a
    // copy that ended.
    QLocalServer::removeServer(name);
    if (!server_->listen(name)) return;
  }
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        // A hand-over is a few paths: more than 1 MiB is not one of ours.
        if (socket->bytesAvailable() > (1 << 20)) {
          socket->abort();
          return;
        }
        const QByteArray data = socket->peek(socket->bytesAvailable());
        if (!data.endsWith("\n\n") && data != "\n") return;
        socket->readAll();
        std::vector<std::filesystem::path> paths;
        for (const QByteArray& line : data.split('\n')) {
          if (!line.isEmpty()) paths.emplace_back(line.toStdString());
        }
        socket->disconnectFromServer();
        receiver_(std::move(paths));
      });
    }
  });
}

InstanceChannel::~InstanceChannel() = default;

bool InstanceChannel::listening() const { return server_ != nullptr && server_->isListening(); }

std::vector<std::filesystem::path> absoluteArguments(const std::vector<std::string>& arguments,
                                                     const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  for (const auto& argument : arguments) {
    std::filesystem::path path(argument);
    path = path.is_absolute() ? path.lexically_normal() : (folder / path).lexically_normal();
    // "P.pollwick/", as shell completion writes a folder, names P.pollwick.
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
    out.push_back(std::move(path));
  }
  return out;
}

}  // namespace pollwick::ui
