#include "pollwick/remote_mdns/service_browser.hpp"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <algorithm>
#include <map>
#include <tuple>

#include "pollwick/core/hasher.hpp"
#include "pollwick/remote_mdns/service_advertiser.hpp"

namespace pollwick {

ServiceBrowsing::~ServiceBrowsing() = default;
ServiceResolving::~ServiceResolving() = default;

std::size_t hashValue(const DiscoveredLab& lab) {
  Hasher h;
  h.addText(lab.name);
  h.addText(lab.endpoint.name);
  h.addText(lab.endpoint.type);
  h.addText(lab.endpoint.domain);
  h.addSigned(lab.endpoint.interfaceIndex);
  for (const auto* value : {&lab.advertisedFingerprint, &lab.protocolVersion, &lab.protocolMinor}) {
    h.add(value->has_value());
    h.addText(value->value_or(std::string()));
  }
  return h.value();
}

namespace {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameKey(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return asciiLower(x) == asciiLower(y);
         });
}

}  // namespace

std::optional<std::string> txtValue(const TXTEntries& entries, std::string_view key) {
  for (const auto& [name, value] : entries) {
    if (sameKey(name, key)) return value;
  }
  return std::nullopt;
}

DiscoveredLab discoveredLab(const BrowseResult& result) {
  DiscoveredLab lab;
  lab.name = result.endpoint.name;
  lab.endpoint = result.endpoint;
  if (result.txt) {
    lab.advertisedFingerprint = txtValue(*result.txt, "fp");
    lab.protocolVersion = txtValue(*result.txt, "v");
    lab.protocolMinor = txtValue(*result.txt, "m");
  }
  return lab;
}

std::vector<DiscoveredLab> discoveredLabs(const std::vector<BrowseResult>& results) {
  std::vector<DiscoveredLab> labs;
  labs.reserve(results.size());
  for (const BrowseResult& r : results) labs.push_back(discoveredLab(r));
  // Byte order of UTF-8 is code-point order.
  std::stable_sort(labs.begin(), labs.end(), [](const DiscoveredLab& a, const DiscoveredLab& b) {
    return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                        [](char x, char y) {
                                          return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
                                        });
  });
  return labs;
}

// FakeServiceBrowsing.

void FakeServiceBrowsing::start(const std::string& type, const std::string& /*domain*/, Handlers handlers) {
  ++starts;
  startedType = type;
  if (handlers_.ended) {
    auto ended = std::move(handlers_.ended);
    handlers_ = {};
    ended();
  }
  if (failAtStart) {
    if (handlers.ended) handlers.ended();
    return;
  }
  handlers_ = std::move(handlers);
}

void FakeServiceBrowsing::cancel() {
  ++cancels;
  if (!handlers_.ended) return;
  auto ended = std::move(handlers_.ended);
  handlers_ = {};
  ended();
}

void FakeServiceBrowsing::resolve(const ServiceEndpoint& endpoint,
                                  std::function<void(std::optional<HostAndPort>)> done) {
  for (const auto& [service, address] : addresses) {
    if (service.name == endpoint.name && service.type == endpoint.type) {
      done(address);
      return;
    }
  }
  done(std::nullopt);
}

void FakeServiceBrowsing::publish(std::vector<BrowseResult> results) {
  if (handlers_.results) handlers_.results(std::move(results));
}

void FakeServiceBrowsing::fail() { cancel(); }

// AvahiServiceBrowsing.

// Everything Avahi touches lives here; the poll thread reaches it through
// the callbacks, with the poll's lock held, and the owner's calls take that
// lock once the thread runs.
struct AvahiServiceBrowsing::Impl : std::enable_shared_from_this<Impl> {
  using Key = std::tuple<int, int, std::string, std::string, std::string>;  // interface, protocol, name, type, domain

  struct Found {
    BrowseResult result;
    AvahiServiceResolver* resolver = nullptr;
  };
  struct Lookup {
    Impl* impl = nullptr;
    std::function<void(std::optional<HostAndPort>)> done;
  };

  std::shared_ptr<Executor> executor;
  bool alive = true;  // read and cleared on the executor only
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  AvahiServiceBrowser* browser = nullptr;
  bool started = false;
  std::uint64_t generation = 0;  // of the current browse
  Handlers handlers;             // executor only
  std::map<Key, Found> found;    // poll thread (or before it runs)

  // Posts `task` to the owner, unless the owner has gone.
  void post(std::function<void(Impl&)> task) {
    std::weak_ptr<Impl> weak = weak_from_this();
    (void)executor->post([weak, task = std::move(task)] {
      if (const auto self = weak.lock(); self && self->alive) task(*self);
    });
  }

  void endOnOwner(std::uint64_t of) {
    post([of](Impl& self) {
      if (self.generation != of || !self.handlers.ended) return;
      auto ended = std::move(self.handlers.ended);
      self.handlers = {};
      ended();
    });
  }

  void reportResults(std::uint64_t of) {
    std::vector<BrowseResult> results;
    results.reserve(found.size());
    for (const auto& item : found) {
      const BrowseResult& result = item.second.result;
      const bool duplicate = std::any_of(results.begin(), results.end(), [&result](const BrowseResult& r) {
        return r.endpoint == result.endpoint;
      });
      if (!duplicate) results.push_back(result);
    }
    post([of, results = std::move(results)](Impl& self) mutable {
      if (self.generation != of || !self.handlers.results) return;
      self.handlers.results(std::move(results));
    });
  }

  static TXTEntries entries(AvahiStringList* txt) {
    TXTEntries out;
    for (AvahiStringList* item = txt; item != nullptr; item = avahi_string_list_get_next(item)) {
      char* key = nullptr;
      char* value = nullptr;
      size_t size = 0;
      if (avahi_string_list_get_pair(item, &key, &value, &size) < 0) continue;
      out.emplace_back(key != nullptr ? key : "", value != nullptr ? std::string(value, size) : std::string());
      avahi_free(key);
      avahi_free(value);
    }
    // Avahi keeps the list in reverse order of the record.
    std::reverse(out.begin(), out.end());
    return out;
  }

  static void clientCallback(AvahiClient* /*c*/, AvahiClientState state, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    if (state == AVAHI_CLIENT_FAILURE && self->started) self->endOnOwner(self->generation);
  }

  static void resolveCallback(AvahiServiceResolver* r, AvahiIfIndex interface, AvahiProtocol protocol,
                              AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                              const char* /*hostName*/, const AvahiAddress* /*address*/, uint16_t /*port*/,
                              AvahiStringList* txt, AvahiLookupResultFlags /*flags*/, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    const Key key{interface, protocol, name ? name : "", type ? type : "", domain ? domain : ""};
    const auto it = self->found.find(key);
    if (it != self->found.end() && it->second.resolver == r) {
      it->second.resolver = nullptr;
      if (event == AVAHI_RESOLVER_FOUND) {
        it->second.result.txt = entries(txt);
        self->reportResults(self->generation);
      }
    }
    avahi_service_resolver_free(r);
  }

  static void browseCallback(AvahiServiceBrowser* /*b*/, AvahiIfIndex interface, AvahiProtocol protocol,
                             AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                             AvahiLookupResultFlags /*flags*/, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    switch (event) {
      case AVAHI_BROWSER_NEW: {
        const Key key{interface, protocol, name, type, domain};
        if (self->found.count(key) != 0) return;
        Found entry;
        entry.result.endpoint = {name, type, domain, interface};
        entry.resolver = avahi_service_resolver_new(self->client, interface, protocol, name, type, domain,
                                                    AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), &Impl::resolveCallback,
                                                    self);
        self->found.emplace(key, std::move(entry));
        self->reportResults(self->generation);
        return;
      }
      case AVAHI_BROWSER_REMOVE: {
        const auto it = self->found.find(Key{interface, protocol, name, type, domain});
        if (it == self->found.end()) return;
        if (it->second.resolver != nullptr) avahi_service_resolver_free(it->second.resolver);
        self->found.erase(it);
        self->reportResults(self->generation);
        return;
      }
      case AVAHI_BROWSER_FAILURE: self->endOnOwner(self->generation); return;
      case AVAHI_BROWSER_CACHE_EXHAUSTED:
      case AVAHI_BROWSER_ALL_FOR_NOW: return;
    }
  }

  static void lookupCallback(AvahiServiceResolver* r, AvahiIfIndex /*interface*/, AvahiProtocol /*protocol*/,
                             AvahiResolverEvent event, const char* /*name*/, const char* /*type*/,
                             const char* /*domain*/, const char* /*hostName*/, const AvahiAddress* address,
                             uint16_t port, AvahiStringList* /*txt*/, AvahiLookupResultFlags /*flags*/,
                             void* userdata) {
    auto* lookup = static_cast<Lookup*>(userdata);
    std::optional<HostAndPort> answer;
    if (event == AVAHI_RESOLVER_FOUND && address != nullptr) {
      char text[AVAHI_ADDRESS_STR_MAX] = {};
      avahi_address_snprint(text, sizeof text, address);
      answer = HostAndPort{text, port};
    }
    lookup->impl->post([done = std::move(lookup->done), answer](Impl&) { done(answer); });
    delete lookup;
    avahi_service_resolver_free(r);
  }

  // Makes the client and runs the thread on first use. False when there is
  // no daemon to talk to.
  bool ensureRunning() {
    if (!poll) poll = avahi_threaded_poll_new();
    if (!poll) return false;
    if (!client) {
      int error = 0;
      client = avahi_client_new(avahi_threaded_poll_get(poll), AvahiClientFlags(0), &Impl::clientCallback, this,
                                &error);
      if (!client) return false;
    }
    if (!started) {
      if (avahi_threaded_poll_start(poll) < 0) return false;
      started = true;
    }
    return true;
  }

  void dropBrowserLocked() {
    for (auto& [key, entry] : found) {
      if (entry.resolver != nullptr) avahi_service_resolver_free(entry.resolver);
    }
    found.clear();
    if (browser) avahi_service_browser_free(browser);
    browser = nullptr;
  }

  void shutDown() {
    if (poll && started) avahi_threaded_poll_stop(poll);
    dropBrowserLocked();
    if (client) avahi_client_free(client);
    client = nullptr;
    if (poll) avahi_threaded_poll_free(poll);
    poll = nullptr;
  }
};

AvahiServiceBrowsing::AvahiServiceBrowsing(std::shared_ptr<Executor> executor) : impl_(std::make_shared<Impl>()) {
  impl_->executor = std::move(executor);
}

AvahiServiceBrowsing::~AvahiServiceBrowsing() {
  impl_->alive = false;
  impl_->shutDown();
}

void AvahiServiceBrowsing::start(const std::string& type, const std::string& domain, Handlers handlers) {
  cancel();
  Impl& impl = *impl_;
  ++impl.generation;
  if (!impl.ensureRunning()) {
    if (handlers.ended) handlers.ended();
    return;
  }
  impl.handlers = std::move(handlers);
  const bool local = domain.empty() || domain == localDomain || domain == "local";
  avahi_threaded_poll_lock(impl.poll);
  impl.browser = avahi_service_browser_new(impl.client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(),
                                           local ? nullptr : domain.c_str(), AvahiLookupFlags(0),
                                           &Impl::browseCallback, &impl);
  const bool made = impl.browser != nullptr;
  avahi_threaded_poll_unlock(impl.poll);
  if (!made) {
    auto ended = std::move(impl.handlers.ended);
    impl.handlers = {};
    if (ended) ended();
  }
}

void AvahiServiceBrowsing::cancel() {
  Impl& impl = *impl_;
  if (impl.started) avahi_threaded_poll_lock(impl.poll);
  impl.dropBrowserLocked();
  if (impl.started) avahi_threaded_poll_unlock(impl.poll);
  ++impl.generation;
  if (impl.handlers.ended) {
    auto ended = std::move(impl.handlers.ended);
    impl.handlers = {};
    ended();
  }
}

void AvahiServiceBrowsing::resolve(const ServiceEndpoint& endpoint,
                                   std::function<void(std::optional<HostAndPort>)> done) {
  Impl& impl = *impl_;
  if (!impl.ensureRunning()) {
    done(std::nullopt);
    return;
  }
  const bool local = endpoint.domain.empty() || endpoint.domain == localDomain || endpoint.domain == "local";
  auto* lookup = new Impl::Lookup{&impl, std::move(done)};
  avahi_threaded_poll_lock(impl.poll);
  AvahiServiceResolver* resolver = avahi_service_resolver_new(
      impl.client, endpoint.interfaceIndex < 0 ? AVAHI_IF_UNSPEC : endpoint.interfaceIndex, AVAHI_PROTO_UNSPEC,
      endpoint.name.c_str(), endpoint.type.c_str(), local ? nullptr : endpoint.domain.c_str(), AVAHI_PROTO_INET,
      AvahiLookupFlags(0), &Impl::lookupCallback, lookup);
  avahi_threaded_poll_unlock(impl.poll);
  if (resolver == nullptr) {
    auto failed = std::move(lookup->done);
    delete lookup;
    failed(std::nullopt);
  }
}

// RemoteLabBrowser.

RemoteLabBrowser::RemoteLabBrowser(std::shared_ptr<Executor> queue, std::shared_ptr<ServiceBrowsing> browsing)
    : queue_(std::move(queue)), browsing_(std::move(browsing)) {}

std::shared_ptr<RemoteLabBrowser> RemoteLabBrowser::create(std::shared_ptr<Executor> queue,
                                                           std::shared_ptr<ServiceBrowsing> browsing) {
  return std::shared_ptr<RemoteLabBrowser>(new RemoteLabBrowser(std::move(queue), std::move(browsing)));
}

std::shared_ptr<RemoteLabBrowser::Stream> RemoteLabBrowser::browse() {
  auto stream = std::make_shared<Stream>(1);
  std::weak_ptr<RemoteLabBrowser> weak = weak_from_this();
  if (!queue_->post([weak, stream] {
        if (const auto self = weak.lock()) self->startBrowsing(stream);
      })) {
    stream->finish();
  }
  return stream;
}

void RemoteLabBrowser::startBrowsing(const std::shared_ptr<Stream>& stream) {
  if (stream->finished()) return;
  std::weak_ptr<Stream> weakStream = stream;
  ServiceBrowsing::Handlers handlers;
  handlers.results = [weakStream](std::vector<BrowseResult> results) {
    if (const auto s = weakStream.lock()) (void)s->push(discoveredLabs(results));
  };
  // A failed, cancelled or replaced browse ends its stream.
  handlers.ended = [weakStream] {
    if (const auto s = weakStream.lock()) s->finish();
  };
  browsing_->start(remoteLabServiceType, localDomain, std::move(handlers));
}

void RemoteLabBrowser::stop() {
  std::weak_ptr<RemoteLabBrowser> weak = weak_from_this();
  (void)queue_->post([weak] {
    if (const auto self = weak.lock()) self->browsing_->cancel();
  });
}

}  // namespace pollwick
