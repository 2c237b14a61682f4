#pragma once

// Finding Remote Lab servers on the local network: the browse operation and
// service resolution behind small interfaces (Avahi, and fakes for tests),
// the value a found server becomes (`DiscoveredLab`, with the three TXT
// values the server advertises, as text), and `RemoteLabBrowser`, which
// publishes the whole sorted list on a queue that keeps only the newest
// list.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pollwick/core/executor.hpp"
#include "pollwick/core/newest_queue.hpp"
#include "pollwick/remote_mdns/service_advertiser.hpp"

namespace pollwick {

// A DNS-SD service instance, not resolved: name, type, domain and the
// network interface it was seen on (-1: any).
struct ServiceEndpoint {
  std::string name;
  std::string type;
  std::string domain;
  int interfaceIndex = -1;

  friend bool operator==(const ServiceEndpoint&, const ServiceEndpoint&) = default;
};

// A host (name or numeric address) and a TCP port.
struct HostAndPort {
  std::string host;
  std::uint16_t port = 0;

  friend bool operator==(const HostAndPort&, const HostAndPort&) = default;
};

using TXTEntries = std::vector<std::pair<std::string, std::string>>;

// One result of a browse: the service and its TXT record, when it has one.
struct BrowseResult {
  ServiceEndpoint endpoint;
  std::optional<TXTEntries> txt;

  friend bool operator==(const BrowseResult&, const BrowseResult&) = default;
};

// A Remote Lab server seen on the network. Identified by `name`.
struct DiscoveredLab {
  std::string name;
  ServiceEndpoint endpoint;
  std::optional<std::string> advertisedFingerprint;  // TXT "fp"
  std::optional<std::string> protocolVersion;        // TXT "v"
  std::optional<std::string> protocolMinor;          // TXT "m"

  friend bool operator==(const DiscoveredLab&, const DiscoveredLab&) = default;
};

std::size_t hashValue(const DiscoveredLab& lab);

// The value of the first TXT entry named `key` (case-insensitive, as DNS-SD
// keys are); nothing when there is none.
std::optional<std::string> txtValue(const TXTEntries& entries, std::string_view key);
// The lab a result describes: its name from the endpoint and, when there is
// a TXT record, the three values as they are written there.
DiscoveredLab discoveredLab(const BrowseResult& result);
// The labs of `results`, sorted by name in code-point order (byte order of
// UTF-8), upper case before lower case.
std::vector<DiscoveredLab> discoveredLabs(const std::vector<BrowseResult>& results);

// One browse operation at a time. `start` is called on the owner's
// executor; the handlers are called there too.
class ServiceBrowsing {
 public:
  struct Handlers {
    std::function<void(std::vector<BrowseResult>)> results;  // the whole current set
    std::function<void()> ended;                               // failed or cancelled; once
  };
  virtual ~ServiceBrowsing();
  // Starts browsing for `type` in `domain`, replacing (and ending) a running
  // browse. A browse that cannot start ends at once (its `ended` is called
  // before start returns).
  virtual void start(const std::string& type, const std::string& domain, Handlers handlers) = 0;
  // Ends the running browse, if any (its `ended` is called).
  virtual void cancel() = 0;
};

// Resolves a service to the host and port to connect to.
class ServiceResolving {
 public:
  virtual ~ServiceResolving();
  // `done` gets the host and port, or nothing when the service could not be
  // resolved; called once, on the owner's executor.
  virtual void resolve(const ServiceEndpoint& endpoint, std::function<void(std::optional<HostAndPort>)> done) = 0;
};

// Reports what the test says.
class FakeServiceBrowsing final : public ServiceBrowsing, public ServiceResolving {
 public:
  int starts = 0;
  int cancels = 0;
  std::optional<std::string> startedType;
  bool failAtStart = false;
  std::vector<std::pair<ServiceEndpoint, HostAndPort>> addresses;  // what resolve answers

  void start(const std::string& type, const std::string& domain, Handlers handlers) override;
  void cancel() override;
  void resolve(const ServiceEndpoint& endpoint, std::function<void(std::optional<HostAndPort>)> done) override;

  bool running() const { return static_cast<bool>(handlers_.ended); }
  // As the daemon would report: the whole set, or the browse failing.
  void publish(std::vector<BrowseResult> results);
  void fail();

 private:
  Handlers handlers_;
};

// Browsing and resolving through the Avahi daemon: one threaded poll and one
// client, made without AVAHI_CLIENT_NO_FAIL, so that without a daemon (or
// with no system bus) a browse ends at once. Each service found is resolved
// once for its TXT record. Reports of the poll thread are posted to
// `executor` and dropped once this object is gone.
class AvahiServiceBrowsing final : public ServiceBrowsing, public ServiceResolving {
 public:
  explicit AvahiServiceBrowsing(std::shared_ptr<Executor> executor);
  ~AvahiServiceBrowsing() override;
  AvahiServiceBrowsing(const AvahiServiceBrowsing&) = delete;
  AvahiServiceBrowsing& operator=(const AvahiServiceBrowsing&) = delete;

  void start(const std::string& type, const std::string& domain, Handlers handlers) override;
  void cancel() override;
  void resolve(const ServiceEndpoint& endpoint, std::function<void(std::optional<HostAndPort>)> done) override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Publishes the Remote Lab servers on the local network. Everything runs on
// `queue`; browse and stop may be called from any thread and only post work.
class RemoteLabBrowser : public std::enable_shared_from_this<RemoteLabBrowser> {
 public:
  using Stream = NewestQueue<std::vector<DiscoveredLab>>;

  static std::shared_ptr<RemoteLabBrowser> create(std::shared_ptr<Executor> queue,
                                                  std::shared_ptr<ServiceBrowsing> browsing);

  // Starts browsing (replacing an earlier browse, whose stream then ends)
  // and gives the stream of whole lists, sorted by name, keeping only the
  // newest (set its waker to hear of each). The stream ends when the browse
  // fails or is stopped; a reader that is done calls stop.
  std::shared_ptr<Stream> browse();
  // Stops browsing; the current stream ends.
  void stop();

 private:
  RemoteLabBrowser(std::shared_ptr<Executor> queue, std::shared_ptr<ServiceBrowsing> browsing);
  void startBrowsing(const std::shared_ptr<Stream>& stream);

  std::shared_ptr<Executor> queue_;
  std::shared_ptr<ServiceBrowsing> browsing_;
};

}  // namespace pollwick
