#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/core/json_impl.hpp"
#include "pollwick/core/platform_texts.hpp"
#include "pollwick/extensions/extension_manifest.hpp"
#include "pollwick/extensions/official_module.hpp"

namespace pollwick::extensions_manifest_test {

// A manifest with every key, as an author might write it.
nlohmann::json fullManifest() {
  return nlohmann::json::parse(R"({
    "format": "pollwick.extension", "formatVersion": 1, "identifier": "org.example.blink",
    "name": "Blink", "version": "2.0 beta", "summary": "LED commands",
    "publisher": {"name": "Example", "url": "https://example.org", "email": "a@example.org"},
    "kinds": ["deviceProfile", "exportProvider"], "api": {"min": 1, "max": 1},
    "permissions": ["devices.read", "device.control"],
    "contents": {"profiles": ["p/blink.json"], "decoders": [], "controlPanels": [], "exportTemplates": ["t.md"]},
    "minimumMacOS": "14.0",
    "releases": [{"version": "2.0 beta", "date": "the day after", "notes": "Faster"}]
  })");
}

TEST(ExtensionManifestTest, ReadingKeepsTheDocumentsRules) {
  struct Case {
    std::string name;
    void (*edit)(nlohmann::json&);
    bool reads;
  };
  const std::vector<Case> cases = {
      {"as written", [](nlohmann::json&) {}, true},
      {"an extra top-level key", [](nlohmann::json& j) { j["future"] = {{"x", 1}}; }, true},
      {"formatVersion 7", [](nlohmann::json& j) { j["formatVersion"] = 7; }, true},
      {"formatVersion 1.5", [](nlohmann::json& j) { j["formatVersion"] = 1.5; }, false},
      {"publisher with only a name", [](nlohmann::json& j) { j["publisher"] = {{"name", "Solo"}}; }, true},
      {"no minimumMacOS", [](nlohmann::json& j) { j.erase("minimumMacOS"); }, true},
      {"network permission", [](nlohmann::json& j) { j["permissions"].push_back("network"); }, true},
      {"a kind that runs code", [](nlohmann::json& j) { j["kinds"].push_back("captureBackend"); }, true},
      {"an unknown kind", [](nlohmann::json& j) { j["kinds"].push_back("telepathy"); }, false},
      {"an unknown permission", [](nlohmann::json& j) { j["permissions"].push_back("Network"); }, false},
      {"contents without exportTemplates", [](nlohmann::json& j) { j["contents"].erase("exportTemplates"); }, false},
      {"no releases", [](nlohmann::json& j) { j.erase("releases"); }, false},
      {"a release without notes", [](nlohmann::json& j) { j["releases"][0].erase("notes"); }, false},
      {"no api", [](nlohmann::json& j) { j.erase("api"); }, false},
      {"a null name", [](nlohmann::json& j) { j["name"] = nullptr; }, false},
      {"a path that is a number", [](nlohmann::json& j) { j["contents"]["profiles"].push_back(3); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json j = fullManifest();
    c.edit(j);
    if (!c.reads) {
      EXPECT_THROW((void)ExtensionManifest::decode(j.dump()), json::JSONFailure);
      continue;
    }
    const ExtensionManifest m = ExtensionManifest::decode(j.dump());
    // Written again, only the known keys remain; absent optional keys stay out.
    const nlohmann::json again = nlohmann::json::parse(m.encoded());
    EXPECT_FALSE(again.contains("future"));
    EXPECT_EQ(again.contains("minimumMacOS"), j.contains("minimumMacOS"));
    EXPECT_EQ(again["publisher"].contains("url"), j["publisher"].contains("url"));
    EXPECT_EQ(ExtensionManifest::decode(m.encoded()), m);
    EXPECT_EQ(hashValue(ExtensionManifest::decode(m.encoded())), hashValue(m));
  }
  const ExtensionManifest m = ExtensionManifest::decode(fullManifest().dump());
  EXPECT_EQ(m.releases.at(0).date, "the day after");
  EXPECT_EQ(m.contents.all(), (std::vector<std::string>{"p/blink.json", "t.md"}));
}

TEST(ExtensionManifestTest, ManifestsAndSignaturesMadeInCodeAndWrittenCompact) {
  ExtensionManifest m;
  m.identifier = "x";
  EXPECT_EQ(m.format, "pollwick.extension");
  EXPECT_EQ(m.formatVersion, 1);
  m.contents.exportTemplates = {"a", "a"};
  EXPECT_EQ(m.encoded({.pretty = false, .escapeSlashes = true}),
            R"({"api":{"max":0,"min":0},"contents":{"controlPanels":[],"decoders":[],"exportTemplates":["a","a"],)"
            R"("profiles":[]},"format":"pollwick.extension","formatVersion":1,"identifier":"x","kinds":[],"name":"",)"
            R"("permissions":[],"publisher":{"name":""},"releases":[],"summary":"","version":""})");
  ExtensionSignature s;
  s.publicKey = "a/b=";
  s.signature = "c+d=";
  EXPECT_EQ(s.encoded(), R"({"algorithm":"ed25519","publicKey":"a/b=","signature":"c+d="})");
  EXPECT_EQ(ExtensionSignature::decode(s.encoded()), s);
}

TEST(ExtensionManifestTest, VocabularyTables) {
  ASSERT_EQ(allExtensionKinds().size(), 10u);
  std::vector<std::string> declarative;
  for (const ExtensionKind k : allExtensionKinds()) {
    EXPECT_EQ(extensionKindFromRaw(rawValue(k)), k);
    if (isDeclarative(k)) declarative.emplace_back(title(k));
  }
  EXPECT_EQ(declarative,
            (std::vector<std::string>{"Device Profile", "Protocol Decoder", "Device Control Panel", "Export Provider"}));
  EXPECT_EQ(title(ExtensionKind::deviceDriverAdapter), "Device Driver Adapter");
  ASSERT_EQ(allExtensionPermissions().size(), 6u);
  for (const ExtensionPermission p : allExtensionPermissions()) {
    EXPECT_EQ(extensionPermissionFromRaw(rawValue(p)), p);
    EXPECT_EQ(allowedForDeclarative(p), p != ExtensionPermission::network);
  }
  EXPECT_EQ(rawValue(ExtensionPermission::sendCommands), "device.control");
  EXPECT_EQ(title(ExtensionPermission::readCaptures), "Read capture metadata (timing, lengths)");
  EXPECT_EQ(extensionPermissionFromRaw("readDevices"), std::nullopt);
}

TEST(OfficialModuleTest, TheTwelveRowsInOrder) {
  const auto rows = OfficialModule::catalog();
  ASSERT_EQ(rows.size(), 12u);
  std::vector<std::string> ids;
  for (const OfficialModule& m : rows) {
    ids.push_back(m.id);
    // Not available: no permissions; built in: at least one.
    EXPECT_EQ(m.permissions.empty(), m.availability.kind == OfficialModule::Availability::Case::notAvailable) << m.id;
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"biometric-toolkit", "led-indicator", "signal-analyzer", "hid-analyzer",
                                           "serial", "embedded", "python", "pd", "storage", "vendor-sdk", "pcap",
                                           "hw-analyzer"}));
  EXPECT_TRUE(std::equal(rows.begin(), rows.end(), OfficialModule::catalog().begin()));
  EXPECT_EQ(rows.data(), OfficialModule::catalog().data());

  const OfficialModule* pcap = OfficialModule::find("pcap");
  ASSERT_NE(pcap, nullptr);
  EXPECT_EQ(pcap->availability, OfficialModule::Availability::builtIn(FeatureStatus::implemented));
  EXPECT_EQ(pcap->summary, "USBPcap, Linux usbmon and macOS XHC captures.");
  EXPECT_EQ(OfficialModule::find("nope"), nullptr);

  const OfficialModule& python = rows[6];
  EXPECT_EQ(python.availability,
            OfficialModule::Availability::notAvailable("Requires the out-of-process extension host (planned)"));
  EXPECT_EQ(python.detail, "Scripts won't run inside Pollwick's process.");
  EXPECT_EQ(rows[1].name, "LED & Indicator Control");
  EXPECT_EQ(rows[0].kinds, (std::vector<ExtensionKind>{ExtensionKind::diagnosticModule, ExtensionKind::deviceProfile}));
  // The two rows that state a macOS fact come from the adaptation table.
  EXPECT_EQ(rows[3].detail, PlatformTexts::text(PlatformTexts::Key::moduleHIDAnalyzerDetail));
  EXPECT_EQ(rows[7].detail, PlatformTexts::text(PlatformTexts::Key::modulePowerDeliveryDetail));
  EXPECT_EQ(rows[7].detail.find("macOS"), std::string::npos);
  EXPECT_EQ(rows[3].detail.find("IOHIDManager"), std::string::npos);
}

}  // namespace pollwick::extensions_manifest_test
