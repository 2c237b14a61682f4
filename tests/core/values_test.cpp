#include <map>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/data_source.hpp"
#include "pollwick/core/feature_catalog.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/observed_json.hpp"

namespace pollwick {
namespace {

TEST(DataSource, RawValuesAndTitlesInOrder) {
  struct Row {
    DataSource source;
    const char* raw;
    const char* title;
  };
  const Row rows[] = {
      {DataSource::ioRegistry, "ioRegistry", "sysfs device registry"},
      {DataSource::osCachedDescriptor, "osCachedDescriptor", "Descriptor cached by Linux"},
      {DataSource::deviceRequest, "deviceRequest", "Read from device (GET_DESCRIPTOR)"},
      {DataSource::importedFile, "importedFile", "Imported file"},
      {DataSource::externalHardware, "externalHardware", "External hardware"},
  };
  ASSERT_EQ(allDataSources.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].raw);
    EXPECT_EQ(allDataSources[i], rows[i].source);
    EXPECT_EQ(rawValue(rows[i].source), rows[i].raw);
    EXPECT_EQ(title(rows[i].source), rows[i].title);
    EXPECT_EQ(dataSourceFromRaw(rows[i].raw), rows[i].source);
    EXPECT_EQ(isDeviceRequest(rows[i].source), rows[i].source == DataSource::deviceRequest);
  }
}

TEST(DataSource, FromRawIsExact) {
  for (const char* text : {"IORegistry", "ioregistry", "ioRegistry ", "", "I/O Registry"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(dataSourceFromRaw(text), std::nullopt);
  }
  EXPECT_EQ(dataSourceFromRaw(std::string_view("ioRegistry\0", 11)), std::nullopt);
}

TEST(DataSource, JSONFormIsTheRawValue) {
  for (DataSource source : allDataSources) {
    const json::Value written = json::toJSON(source);
    EXPECT_EQ(written, json::Value(std::string(rawValue(source))));
    EXPECT_EQ(json::readDataSource(json::In(written)), source);
  }
  for (const char* text : {R"("IORegistry")", R"("usb")", "0", "null", R"(["ioRegistry"])"}) {
    SCOPED_TRACE(text);
    const json::Value value = json::parse(text);
    try {
      json::readDataSource(json::In(value));
      ADD_FAILURE() << "read succeeded";
    } catch (const json::JSONFailure& f) {
      if (value.is_string()) {
        EXPECT_EQ(f.error.kind, json::JSONError::Kind::dataCorrupted);
      }
    }
  }
}

TEST(DataSource, ReadsInsideObserved) {
  const json::Value value = json::parse(R"(["deviceRequest", "unavailable", "notSupported"])");
  const json::In in(value);
  const auto read = [](const json::In& v) { return json::readDataSource(v); };
  EXPECT_EQ(json::readObserved<DataSource>(in.at(0), read), Observed<DataSource>(DataSource::deviceRequest));
  EXPECT_TRUE(json::readObserved<DataSource>(in.at(1), read).isUnavailable());
  EXPECT_TRUE(json::readObserved<DataSource>(in.at(2), read).isNotSupported());
}

TEST(FeatureStatus, RawValuesTitlesAndExactReading) {
  const std::pair<FeatureStatus, const char*> titles[] = {
      {FeatureStatus::implemented, "Implemented"},
      {FeatureStatus::verified, "Verified"},
      {FeatureStatus::experimental, "Experimental"},
      {FeatureStatus::requiresHardware, "Requires Hardware"},
      {FeatureStatus::requiresEntitlement, "Requires Entitlement"},
      {FeatureStatus::planned, "Planned"},
      {FeatureStatus::unsupported, "Unsupported"},
  };
  ASSERT_EQ(allFeatureStatuses.size(), std::size(titles));
  for (std::size_t i = 0; i < std::size(titles); ++i) {
    const auto [status, text] = titles[i];
    EXPECT_EQ(allFeatureStatuses[i], status);
    EXPECT_EQ(title(status), text);
    EXPECT_EQ(featureStatusFromRaw(rawValue(status)), status);
    const json::Value written = json::toJSON(status);
    EXPECT_EQ(json::readFeatureStatus(json::In(written)), status);
  }
  EXPECT_EQ(rawValue(FeatureStatus::requiresHardware), "requiresHardware");
  EXPECT_EQ(featureStatusFromRaw("requiresHardware"), FeatureStatus::requiresHardware);
  for (const char* text : {"RequiresHardware", "requires Hardware", "requires hardware", "Requires Hardware", ""}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(featureStatusFromRaw(text), std::nullopt);
    const json::Value value(text);
    EXPECT_THROW(json::readFeatureStatus(json::In(value)), json::JSONFailure);
  }
}

TEST(FeatureCatalog, ShapeOfTheCatalogue) {
  const auto& all = FeatureCatalog::all();
  ASSERT_EQ(all.size(), 85u);
  EXPECT_EQ(all.front().id, "explorer.enumerate");
  EXPECT_EQ(all.back().id, "driverkit");

  std::set<std::string> ids;
  std::size_t emptyNotes = 0;
  std::map<FeatureStatus, int> perStatus;
  std::map<int, int> perPhase;
  std::vector<std::string> areaRuns;
  for (const Feature& f : all) {
    SCOPED_TRACE(f.id);
    EXPECT_TRUE(ids.insert(f.id).second) << "duplicate id";
    EXPECT_GE(f.phase, 1);
    EXPECT_LE(f.phase, 4);
    EXPECT_FALSE(f.area.empty());
    EXPECT_FALSE(f.name.empty());
    if (f.note.empty()) ++emptyNotes;
    ++perStatus[f.status];
    ++perPhase[f.phase];
    if (areaRuns.empty() || areaRuns.back() != f.area) areaRuns.push_back(f.area);
  }
  EXPECT_EQ(emptyNotes, 44u);
  EXPECT_EQ(perStatus[FeatureStatus::implemented], 50);
  EXPECT_EQ(perStatus[FeatureStatus::verified], 5);
  EXPECT_EQ(perStatus[FeatureStatus::experimental], 7);
  EXPECT_EQ(perStatus[FeatureStatus::requiresHardware], 2);
  EXPECT_EQ(perStatus[FeatureStatus::requiresEntitlement], 1);
  EXPECT_EQ(perStatus[FeatureStatus::planned], 16);
  EXPECT_EQ(perStatus[FeatureStatus::unsupported], 4);
  EXPECT_EQ(perPhase[1], 23);
  EXPECT_EQ(perPhase[2], 35);
  EXPECT_EQ(perPhase[3], 17);
  EXPECT_EQ(perPhase[4], 10);
  // 26 areas in 28 runs: "Command Discovery" and "Capture Engine" come twice.
  EXPECT_EQ(areaRuns.size(), 28u);
  EXPECT_EQ(std::set<std::string>(areaRuns.begin(), areaRuns.end()).size(), 26u);
}

TEST(FeatureCatalog, SelectedRows) {
  std::map<std::string, Feature> byId;
  for (const Feature& f : FeatureCatalog::all()) byId[f.id] = f;
  EXPECT_EQ(byId["explorer.enumerate"],
            (Feature{"explorer.enumerate", "Device Explorer", "List connected USB devices (sysfs and udev)",
                     FeatureStatus::verified, 1,
                     "Reads the USB devices in sysfs through udev, those behind hubs included."}));
  EXPECT_EQ(byId["topology.tree"].note,
            "Host controller → hubs → devices → interfaces, as sysfs reports them. Physical port layout isn't inferred.");
  EXPECT_EQ(byId["capture.interface"].name, "Claim an interface and read its IN pipes (libusb)");
  EXPECT_EQ(byId["capture.libusb"].phase, 3);
  EXPECT_EQ(byId["capture.vendorSDK"].phase, 4);
  EXPECT_EQ(byId["explorer.snapshotDiff"].phase, 2);
  EXPECT_EQ(byId["power.descriptor"].phase, 1);
  EXPECT_EQ(byId["discovery.hitachiLED"].area, "Command Discovery");
  EXPECT_EQ(byId["discovery.hitachiLED"].status, FeatureStatus::planned);
  // No command-line tool is built, so its row says it is planned.
  EXPECT_EQ(byId["cli"].status, FeatureStatus::planned);
  EXPECT_EQ(byId["cli"].note, "Not part of this build: only the pollwick application is built, and it takes no commands.");
  EXPECT_EQ(byId["driverkit"],
            (Feature{"driverkit", "Hardware", "USBDriverKit based access", FeatureStatus::requiresEntitlement, 4, ""}));
}

// A note says what a feature does; it claims a check only once that check
// was made on Linux. The three rows below carry their designed notes word for
// word; no other note may say a feature was checked or tested.
TEST(FeatureCatalog, NotesClaimNoCheckNotMadeOnLinux) {
  const std::map<std::string, std::string> designedClaims = {
      {"descriptor.request",
       "Standard GET_DESCRIPTOR (IN, read-only), only when the user asks. Device and string descriptors checked on a "
       "real device; BOS not yet (the device is USB 2.00)."},
      {"capture.interface",
       "Claim, pending bulk IN read and release checked on a real vendor-specific device (no data arrived: it answers "
       "only to commands). Receiving data not seen yet. Never clears stalls (no CLEAR_FEATURE)."},
      {"capture.importAsync",
       "Limits 1 GB / 2,000,000 transfers. Damaged files end with a specific error or a note; 200 mutated files and "
       "100,000-transfer files tested (synthetic)."},
  };
  const auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
  };
  // A claim is one of these words not preceded by "not " ("Not checked on
  // real hardware yet." claims nothing).
  const auto claimsACheck = [&](const std::string& note) {
    const std::string text = lower(note);
    for (const std::string word : {"checked on", "checked with", "checked by", "was checked", "tested"}) {
      for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        if (at < 4 || text.compare(at - 4, 4, "not ") != 0) return true;
      }
    }
    return false;
  };
  std::set<std::string> claiming;
  for (const Feature& f : FeatureCatalog::all()) {
    if (claimsACheck(f.note)) claiming.insert(f.id);
  }
  EXPECT_EQ(claiming, (std::set<std::string>{"capture.importAsync", "capture.interface", "descriptor.request"}));

  std::map<std::string, Feature> byId;
  for (const Feature& f : FeatureCatalog::all()) byId[f.id] = f;
  for (const auto& [id, note] : designedClaims) EXPECT_EQ(byId[id].note, note) << id;
  EXPECT_EQ(byId["explorer.hotplug"].note,
            "Devices plugged in or out while Pollwick is running appear and disappear as udev reports them, directly "
            "or behind a hub.");
  EXPECT_EQ(byId["descriptor.cached"].note,
            "Read without any traffic on the bus, from the copy the kernel keeps in sysfs.");
  EXPECT_EQ(byId["capture.own"].note,
            "Records GET_DESCRIPTOR and the other requests Pollwick sends, with how long each took. Library commands "
            "not sent yet.");
  // Only the notes changed: the statuses stay as given.
  for (const char* id : {"explorer.enumerate", "explorer.hotplug", "descriptor.cached", "capture.own"}) {
    EXPECT_EQ(byId[id].status, FeatureStatus::verified) << id;
  }
}

TEST(FeatureCatalog, BuiltOnceAndSharedAcrossThreads) {
  std::vector<const std::vector<Feature>*> seen(8);
  {
    std::vector<std::jthread> threads;
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = &FeatureCatalog::all(); });
  }
  for (const auto* p : seen) EXPECT_EQ(p, &FeatureCatalog::all());
}

TEST(Feature, EqualityAndHashCoverEveryField) {
  const Feature base = FeatureCatalog::all().front();
  std::vector<Feature> variants(6, base);
  variants[0].id += "x";
  variants[1].area += "x";
  variants[2].name += "x";
  variants[3].status = FeatureStatus::planned;
  variants[4].phase = 4;
  variants[5].note = "";
  std::unordered_set<Feature> set{base};
  for (const Feature& v : variants) {
    EXPECT_NE(v, base);
    EXPECT_NE(std::hash<Feature>{}(v), std::hash<Feature>{}(base)) << v.id;
    set.insert(v);
  }
  EXPECT_EQ(set.size(), 7u);
  EXPECT_EQ(std::hash<Feature>{}(Feature(base)), std::hash<Feature>{}(base));
  EXPECT_EQ(set.count(Feature(base)), 1u);
}

}  // namespace
}  // namespace pollwick
