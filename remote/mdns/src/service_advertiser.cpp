#include "pollwick/remote_mdns/service_advertiser.hpp"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <mutex>

namespace pollwick {

ServiceAdvertiser::~ServiceAdvertiser() = default;

std::optional<std::string> FakeServiceAdvertiser::publish(const ServiceRegistration& registration) {
  published.push_back(registration);
  if (refusal) {
    current.reset();
    return refusal;
  }
  current = registration;
  return std::nullopt;
}

void FakeServiceAdvertiser::withdraw() {
  ++withdrawals;
  current.reset();
}

void FakeServiceAdvertiser::fail(std::string reason) {
  current.reset();
  if (onFailure) onFailure(std::move(reason));
}

// Everything Avahi touches lives here. The poll thread reaches it only
// through the callbacks, while the poll's lock is held by the thread; the
// owner's calls take that lock once the thread runs.
struct AvahiServiceAdvertiser::Impl : std::enable_shared_from_this<Impl> {
  std::shared_ptr<Executor> executor;
  ServiceAdvertiser* owner = nullptr;  // read and cleared on the executor only
  AvahiThreadedPoll* poll = nullptr;
  AvahiClient* client = nullptr;
  AvahiEntryGroup* group = nullptr;
  bool started = false;
  bool constructing = false;
  std::string serviceName;

  // From the poll thread: hands the reason to the owner on its executor.
  void report(std::string reason) {
    std::weak_ptr<Impl> weak = weak_from_this();
    (void)executor->post([weak, reason = std::move(reason)]() mutable {
      const auto self = weak.lock();
      if (!self || !self->owner || !self->owner->onFailure) return;
      self->owner->onFailure(std::move(reason));
    });
  }

  static void clientCallback(AvahiClient* c, AvahiClientState state, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    if (self->constructing) return;  // publish reads the outcome itself
    if (state == AVAHI_CLIENT_FAILURE) {
      self->report(std::string("The Avahi daemon stopped: ") + avahi_strerror(avahi_client_errno(c)));
    } else if (state == AVAHI_CLIENT_S_COLLISION && self->group) {
      self->report("The host name is taken on the local network.");
    }
  }

  static void groupCallback(AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata) {
    auto* self = static_cast<Impl*>(userdata);
    if (state == AVAHI_ENTRY_GROUP_COLLISION) {
      self->report("The name \"" + self->serviceName + "\" is already taken on the local network.");
    } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
      self->report(avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(g))));
    }
  }

  std::optional<std::string> publishLocked(const ServiceRegistration& registration) {
    if (!client) {
      int error = 0;
      constructing = true;
      client = avahi_client_new(avahi_threaded_poll_get(poll), AvahiClientFlags(0), &Impl::clientCallback, this,
                                &error);
      constructing = false;
      if (!client) return std::string(avahi_strerror(error));
    }
    if (avahi_client_get_state(client) != AVAHI_CLIENT_S_RUNNING) {
      return std::string("The Avahi daemon is not ready: ") + avahi_strerror(avahi_client_errno(client));
    }
    if (!group) {
      group = avahi_entry_group_new(client, &Impl::groupCallback, this);
      if (!group) return std::string(avahi_strerror(avahi_client_errno(client)));
    } else {
      avahi_entry_group_reset(group);
    }
    serviceName = registration.name;
    AvahiStringList* txt = nullptr;
    for (auto it = registration.txt.rbegin(); it != registration.txt.rend(); ++it) {
      txt = avahi_string_list_add_pair(txt, it->first.c_str(), it->second.c_str());
    }
    // Avahi's default domain is the local one; it takes the name without
    // the root's dot.
    const bool local = registration.domain.empty() || registration.domain == localDomain ||
                       registration.domain == "local";
    int result = avahi_entry_group_add_service_strlst(
        group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), registration.name.c_str(),
        registration.type.c_str(), local ? nullptr : registration.domain.c_str(), nullptr, registration.port, txt);
    avahi_string_list_free(txt);
    if (result >= 0) result = avahi_entry_group_commit(group);
    if (result < 0) {
      avahi_entry_group_reset(group);
      return std::string(avahi_strerror(result));
    }
    return std::nullopt;
  }

  void shutDown() {
    if (poll && started) avahi_threaded_poll_stop(poll);
    if (client) avahi_client_free(client);  // frees the group too
    client = nullptr;
    group = nullptr;
    if (poll) avahi_threaded_poll_free(poll);
    poll = nullptr;
  }
};

AvahiServiceAdvertiser::AvahiServiceAdvertiser(std::shared_ptr<Executor> executor) : impl_(std::make_shared<Impl>()) {
  impl_->executor = std::move(executor);
  impl_->owner = this;
}

AvahiServiceAdvertiser::~AvahiServiceAdvertiser() {
  impl_->owner = nullptr;
  impl_->shutDown();
}

std::optional<std::string> AvahiServiceAdvertiser::publish(const ServiceRegistration& registration) {
  Impl& impl = *impl_;
  if (!impl.poll) {
    impl.poll = avahi_threaded_poll_new();
    if (!impl.poll) return std::string("Avahi's event loop could not be made.");
  }
  if (!impl.started) {
    // The client is made before the thread runs, so no lock is needed yet.
    auto outcome = impl.publishLocked(registration);
    if (impl.client && avahi_threaded_poll_start(impl.poll) >= 0) impl.started = true;
    return outcome;
  }
  avahi_threaded_poll_lock(impl.poll);
  auto outcome = impl.publishLocked(registration);
  avahi_threaded_poll_unlock(impl.poll);
  return outcome;
}

void AvahiServiceAdvertiser::withdraw() {
  Impl& impl = *impl_;
  if (!impl.group) return;
  if (impl.started) avahi_threaded_poll_lock(impl.poll);
  avahi_entry_group_reset(impl.group);
  if (impl.started) avahi_threaded_poll_unlock(impl.poll);
}

}  // namespace pollwick
