// Our TLS ends against the openssl command's s_server and s_client: the
// same suite connects and both print the exporter value we compute; other
// suites and TLS 1.3 are refused. Skipped without the openssl command.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "external_tools.hpp"
#include "pollwick/core/bytes/hex.hpp"
#include "pollwick/remote_wire/framed_connection.hpp"
#include "test_paths.hpp"

namespace pollwick::remote_wire_interop_test {

namespace hc = HandshakeCrypto;
using namespace std::chrono_literals;

const std::string code = "246810";

std::string keyHex() { return Hex::string(hc::pairingPSK(code).reveal(), ""); }

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The exporter value the openssl command printed, in upper-case hex.
std::string printedExporter(const std::string& output) {
  const std::string marker = "Keying material: ";
  const auto at = output.find(marker);
  return at == std::string::npos ? std::string() : output.substr(at + marker.size(), 64);
}

int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Connects to 127.0.0.1:port, retrying while the server starts.
int connectTo(int port) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
      return fd;
    }
    ::close(fd);
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

struct Outcome {
  std::mutex mutex;
  std::condition_variable changed;
  bool ready = false;
  bool closed = false;
  std::optional<Bytes> exporter;
  std::optional<std::string> reason;
};

// Runs one connection until it is ready (then closes it) or closed.
void runConnection(int fd, std::shared_ptr<const TLSOptions> options, Outcome& out) {
  auto executor = SerialExecutor::create();
  auto loop = std::make_shared<SocketLoop>();
  auto connection = FramedConnection::create(executor, loop, fd, std::move(options));
  ASSERT_TRUE(executor->post([&, connection] {
    // The connection calls its own handler, so a plain pointer to it is
    // enough; holding it here would keep it alive for ever when the close
    // below is discarded by the executor's stop.
    connection->onReady = [&, c = connection.get()] {
      std::lock_guard lock(out.mutex);
      out.ready = true;
      out.exporter = c->channelBinding();
      out.changed.notify_all();
    };
    connection->onClose = [&](std::optional<std::string> reason) {
      std::lock_guard lock(out.mutex);
      out.closed = true;
      out.reason = std::move(reason);
      out.changed.notify_all();
    };
    connection->start();
  }));
  {
    std::unique_lock lock(out.mutex);
    out.changed.wait_for(lock, 10s, [&] { return out.ready || out.closed; });
  }
  ASSERT_TRUE(executor->post([connection] { connection->close(std::string("done")); }));
  executor->stop();
}

std::shared_ptr<const TLSOptions> clientOptions() {
  std::vector<PSKEntry> one;
  one.push_back({hc::pairingPSK(code), std::string(hc::pairingPSKIdentity)});
  return makeTLSOptions(TLSSide::client, std::move(one));
}

std::shared_ptr<const TLSOptions> serverOptions() {
  std::vector<PSKEntry> list;
  list.push_back({hc::randomKey(), std::string(hc::placeholderPSKIdentity)});
  list.push_back({hc::pairingPSK(code), std::string(hc::pairingPSKIdentity)});
  return makeTLSOptions(TLSSide::server, std::move(list));
}

class OpenSSLInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::findProgram("openssl")) {
      POLLWICK_SKIP_FOR_WANT("no openssl command");
    }
    ASSERT_FALSE(folder.path().empty());
  }
  std::string pskArguments() const {
    return fmt::format("-psk {} -psk_identity {} -keymatexport {} -keymatexportlen 32", keyHex(),
                       hc::pairingPSKIdentity, hc::exporterLabel);
  }
  testing::TemporaryFolder folder;
};

TEST_F(OpenSSLInteropTest, OurClientAgainstSServer) {
  const int port = freePort();
  const auto log = folder.path() / "s_server.txt";
  // Its standard input stays open for a few seconds, or it quits at once.
  const auto [_, status] = testing::runCommand(fmt::format(
      "(sleep 5 | timeout 15 openssl s_server -accept 127.0.0.1:{} -nocert -tls1_2 -cipher "
      "ECDHE-PSK-CHACHA20-POLY1305 {} -naccept 1 > {} 2>&1 &)",
      port, pskArguments(), testing::shellQuoted(log.string())));
  ASSERT_EQ(status, 0);
  const int fd = connectTo(port);
  ASSERT_GE(fd, 0);
  Outcome out;
  runConnection(fd, clientOptions(), out);
  ASSERT_TRUE(out.ready) << out.reason.value_or("");
  ASSERT_TRUE(out.exporter.has_value());
  std::string printed;
  for (int i = 0; i < 300 && printed.empty(); ++i) {
    std::this_thread::sleep_for(20ms);
    printed = printedExporter(readFile(log));
  }
  EXPECT_EQ(printed, Hex::string(*out.exporter, ""));
}

TEST_F(OpenSSLInteropTest, SClientAgainstOurServer) {
  struct Case {
    const char* options;
    bool connects;
  };
  for (const Case& c : {Case{"-tls1_2 -cipher ECDHE-PSK-CHACHA20-POLY1305", true},
                        Case{"-tls1_2 -cipher PSK-AES128-CBC-SHA256", false}, Case{"-tls1_3", false}}) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    LocalNetwork::applyListenerOptions(listener);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const auto log = folder.path() / "s_client.txt";
    const auto [_, status] = testing::runCommand(fmt::format(
        "(sleep 2 | timeout 15 openssl s_client -connect 127.0.0.1:{} {} {} > {} 2>&1 &)", ntohs(address.sin_port),
        c.options, pskArguments(), testing::shellQuoted(log.string())));
    ASSERT_EQ(status, 0);
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    ::close(listener);
    ASSERT_GE(fd, 0);
    Outcome out;
    runConnection(fd, serverOptions(), out);
    EXPECT_EQ(out.ready, c.connects) << c.options << ": " << out.reason.value_or("");
    if (!c.connects) {
      EXPECT_EQ(out.reason.value_or("").rfind("TLS error ", 0), 0u) << out.reason.value_or("");
      continue;
    }
    ASSERT_TRUE(out.exporter.has_value());
    std::string printed;
    for (int i = 0; i < 300 && printed.empty(); ++i) {
      std::this_thread::sleep_for(20ms);
      printed = printedExporter(readFile(log));
    }
    EXPECT_EQ(printed, Hex::string(*out.exporter, ""));
  }
}

}  // namespace pollwick::remote_wire_interop_test
