#pragma once

// What the protocol inspector pane shows of the workspace, Qt-free: the
// capture shown (the Lab's inspector capture, the live one when none or when
// the id names no saved capture), its filter, the bookmarks its markers make,
// the filtered list (the inspector cache) and the endpoint choices. The pane
// calls refresh() once per turn in which something it observes changed.
//
// A change of the shown capture id empties the filter at the refresh that
// first sees it (never at the first one), so that a field chosen in the same
// turn as the capture (a device picked in the sources pane) is emptied too.
//
// Main-thread only, like the Lab.

#include <cstdint>
#include <optional>
#include <vector>

#include "pollwick/app_inspector/endpoint_choices.hpp"
#include "pollwick/app_inspector/inspector_cache.hpp"
#include "pollwick/app_inspector/transfer_filter.hpp"
#include "pollwick/app_lab/lab.hpp"
#include "pollwick/core/property.hpp"

namespace pollwick {

class InspectorPane {
 public:
  // Takes the capture id shown now as already seen.
  explicit InspectorPane(Lab& lab);

  // The filter of the shown list; the pane's controls write it.
  Property<TransferFilter> filter;
  // The status bar's links: the filter without its range, without its
  // device.
  void clearRange();
  void showAllDevices();

  struct Turn {
    bool captureChanged = false;    // the filter was emptied
    InspectorCache::Refresh list;   // what became of the filtered list
    bool endpointsChanged = false;  // the endpoint choices differ
  };
  // Reads the shown store, its bookmarks, filters and counts.
  Turn refresh();

  // As of the last refresh.
  const std::optional<UUID>& captureID() const { return captureID_; }
  const InspectorCache& cache() const { return cache_; }
  const TransferBookmarks& bookmarks() const { return bookmarks_; }
  // The times of the markers labelled as bookmarks (a number or not), in
  // marker order.
  const std::vector<double>& bookmarkTimes() const { return bookmarkTimes_; }
  const std::vector<std::uint16_t>& endpointChoices() const { return endpoints_.keys(); }
  // Transfers retained by the shown store.
  std::int64_t storeCount() const { return storeCount_; }
  bool showsLive() const { return !captureID_.has_value(); }

  Lab& lab() const { return lab_; }

 private:
  Lab& lab_;
  std::optional<UUID> captureID_;
  InspectorCache cache_;
  EndpointChoices endpoints_;
  TransferBookmarks bookmarks_;
  std::vector<double> bookmarkTimes_;
  std::int64_t storeCount_ = 0;
};

}  // namespace pollwick
