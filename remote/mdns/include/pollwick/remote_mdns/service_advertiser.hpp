#pragma once

// Advertising a service on the local network by multicast DNS (Avahi on
// Linux): the registration (name, type, domain, TXT entries, port), the
// advertiser interface, a fake for tests, and the Avahi advertiser.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pollwick/core/executor.hpp"

namespace pollwick {

struct ServiceRegistration {
  std::string name;
  std::string type;    // "_pollwick-lab._tcp"
  std::string domain;  // "local."
  std::vector<std::pair<std::string, std::string>> txt;  // in order
  std::uint16_t port = 0;

  friend bool operator==(const ServiceRegistration&, const ServiceRegistration&) = default;
};

// The Remote Lab's service type and domain.
inline constexpr const char* remoteLabServiceType = "_pollwick-lab._tcp";
inline constexpr const char* localDomain = "local.";

// Publishes at most one service at a time. Calls are made from the owner's
// executor; reports arrive there too, through `onFailure`.
class ServiceAdvertiser {
 public:
  virtual ~ServiceAdvertiser();
  // Called on the owner's executor when a publication that was taken fails
  // later (a name collision, the daemon went away): the reason, a text for
  // the user.
  std::function<void(std::string)> onFailure;
  // Replaces the current publication by `registration`. Gives nothing when
  // the daemon took it, else the reason it did not.
  virtual std::optional<std::string> publish(const ServiceRegistration& registration) = 0;
  // Ends the current publication, if any.
  virtual void withdraw() = 0;
};

// Records what it is asked and answers as told.
class FakeServiceAdvertiser final : public ServiceAdvertiser {
 public:
  std::optional<std::string> refusal;  // the answer of publish
  std::vector<ServiceRegistration> published;
  std::optional<ServiceRegistration> current;
  int withdrawals = 0;

  std::optional<std::string> publish(const ServiceRegistration& registration) override;
  void withdraw() override;
  // Reports a later failure, as the daemon would, and ends the publication.
  void fail(std::string reason);
};

// The Avahi client's advertiser. It owns an Avahi threaded poll (one
// thread) and one client, made without AVAHI_CLIENT_NO_FAIL: without a
// daemon the client cannot be made and publish says why at once. Reports of
// the poll thread are posted to `executor`; nothing of them runs after the
// advertiser is destroyed.
class AvahiServiceAdvertiser final : public ServiceAdvertiser {
 public:
  explicit AvahiServiceAdvertiser(std::shared_ptr<Executor> executor);
  ~AvahiServiceAdvertiser() override;
  AvahiServiceAdvertiser(const AvahiServiceAdvertiser&) = delete;
  AvahiServiceAdvertiser& operator=(const AvahiServiceAdvertiser&) = delete;

  std::optional<std::string> publish(const ServiceRegistration& registration) override;
  void withdraw() override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace pollwick
