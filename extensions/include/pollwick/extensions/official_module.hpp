#pragma once

// The fixed catalogue of feature modules the extensions manager shows beside
// the installed packages: those built into the workbench, with their
// maturity, and those not available in this version, with the reason. Each
// is described with the packages' vocabularies of kinds and permissions.
// Constant data: nothing in it is loaded or enabled.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pollwick/core/feature_catalog.hpp"
#include "pollwick/extensions/extension_manifest.hpp"

namespace pollwick {

struct OfficialModule {
  // Built in with a maturity, or not available with a reason.
  struct Availability {
    enum class Case { builtIn, notAvailable };
    Case kind = Case::builtIn;
    FeatureStatus status = FeatureStatus::implemented;  // builtIn
    std::string reason;                                 // notAvailable

    static Availability builtIn(FeatureStatus status) { return {Case::builtIn, status, {}}; }
    static Availability notAvailable(std::string reason) {
      return {Case::notAvailable, FeatureStatus::unsupported, std::move(reason)};
    }
    friend bool operator==(const Availability&, const Availability&) = default;
  };

  std::string id;
  std::string name;
  std::string summary;
  std::vector<ExtensionKind> kinds;
  Availability availability;
  std::vector<ExtensionPermission> permissions;  // empty for a module not available
  std::string detail;

  // The twelve rows, built once on first use and then shared.
  static std::span<const OfficialModule> catalog();
  // The row with `id`, or nothing.
  static const OfficialModule* find(std::string_view id);

  friend bool operator==(const OfficialModule&, const OfficialModule&) = default;
};

std::size_t hashValue(const OfficialModule::Availability& a);
std::size_t hashValue(const OfficialModule& m);

}  // namespace pollwick

template <>
struct std::hash<pollwick::OfficialModule> {
  std::size_t operator()(const pollwick::OfficialModule& m) const { return pollwick::hashValue(m); }
};
