#include <string>
#include <unordered_set>

#include <gtest/gtest.h>
#include "pollwick/core/json_impl.hpp"

#include "pollwick/profiles/profile_parts.hpp"

namespace pollwick {
namespace {

using Action = ProfileFeature::Action;
using FeatureKind = ProfileFeature::Kind;

const UUID onCommand = *UUID::parse("11111111-1111-4111-8111-111111111111");
const UUID offCommand = *UUID::parse("22222222-2222-4222-8222-222222222222");
const UUID decoder = *UUID::parse("33333333-3333-4333-8333-333333333333");

template <class T>
T readText(const std::string& text) {
  const json::Value value = json::parse(text);
  return T::fromJSON(json::In(value));
}

template <class T>
T roundTrip(const T& value) {
  const json::Value written = json::parse(json::write(value.toJSON()));
  return T::fromJSON(json::In(written));
}

TEST(ProfilePartsTest, InterfaceIdsAndEndpointDirections) {
  EXPECT_EQ((InterfaceDefinition{1, 0, 3, 0, 0, "HID", {}}).id(), "1.0");
  EXPECT_EQ((InterfaceDefinition{2, 1, 0xFF, 0, 0, "", {}}).id(), "2.1");
  EXPECT_EQ((InterfaceDefinition{1, 0, 3, 0, 0, "one", {}}).id(), (InterfaceDefinition{1, 0, 8, 6, 80, "two", {}}).id());
  EXPECT_EQ((EndpointDefinition{0x81, TransferType::interrupt, 8, 10, ""}).direction(), TransferDirection::deviceToHost);
  EXPECT_EQ((EndpointDefinition{0x01, TransferType::bulk, 512, 0, ""}).direction(), TransferDirection::hostToDevice);
}

TEST(ProfilePartsTest, InterfacesWithEndpointsRoundTrip) {
  const InterfaceDefinition interface{0, 0, 0xFF, 0x00, 0x00, "Vendor-specific.",
                                      {{0x01, TransferType::bulk, 512, 0, "Bulk OUT (host to device)"},
                                       {0x82, TransferType::isochronous, 1024, 1, "Bulk IN (device to host)"}}};
  EXPECT_EQ(roundTrip(interface), interface);
  const json::Value written = interface.toJSON();
  EXPECT_EQ(written["endpoints"][1]["type"], "isochronous");
  EXPECT_EQ(written.size(), 7u);

  EXPECT_THROW(readText<EndpointDefinition>(R"({"address":1,"type":"Bulk","maxPacketSize":8,"interval":0,"purpose":""})"),
               json::JSONFailure);
  EXPECT_THROW(readText<EndpointDefinition>(R"({"address":256,"type":"bulk","maxPacketSize":8,"interval":0,"purpose":""})"),
               json::JSONFailure);
  EXPECT_THROW(readText<InterfaceDefinition>(
                   R"({"number":0,"alternateSetting":0,"interfaceClass":3,"interfaceSubClass":0,"interfaceProtocol":0,"purpose":""})"),
               json::JSONFailure);
}

ProfileFeature ledFeature() {
  ProfileFeature f;
  f.id = *UUID::parse("44444444-4444-4444-8444-444444444444");
  f.kind = FeatureKind::led;
  f.name = "Status LED";
  f.actions = {{Action::on, onCommand}, {Action::off, offCommand}, {Action::blink, onCommand}};
  f.colorCommands = {{"Red", onCommand}, {"red", offCommand}};
  f.brightnessCommands = {{100, onCommand}, {50, offCommand}, {-1, offCommand}};
  f.minimumToggleIntervalMs = 200;
  f.note = "";
  return f;
}

TEST(ProfilePartsTest, FeaturesWriteActionsAndLevelsAsMemberNames) {
  const ProfileFeature feature = ledFeature();
  const json::Value written = feature.toJSON();
  EXPECT_EQ(written["actions"]["blink"], onCommand.text());
  EXPECT_EQ(written["brightnessCommands"]["100"], onCommand.text());
  EXPECT_EQ(written["brightnessCommands"]["-1"], offCommand.text());
  EXPECT_EQ(written["colorCommands"]["red"], offCommand.text());
  EXPECT_FALSE(written.contains("decoderID"));
  EXPECT_EQ(written.size(), 8u);
  EXPECT_EQ(roundTrip(feature), feature);

  ProfileFeature monitor = feature;
  monitor.kind = FeatureKind::buttonMonitor;
  monitor.decoderID = decoder;
  EXPECT_EQ(monitor.toJSON()["decoderID"], decoder.text());
  EXPECT_EQ(roundTrip(monitor), monitor);
}

TEST(ProfilePartsTest, FeatureMemberNamesMustNameAnActionOrADecimalLevel) {
  const auto featureWith = [](const std::string& actions, const std::string& levels) {
    return R"({"id":"44444444-4444-4444-8444-444444444444","kind":"led","name":"LED","actions":)" + actions +
           R"(,"colorCommands":{},"brightnessCommands":)" + levels +
           R"(,"decoderID":null,"minimumToggleIntervalMs":0,"note":""})";
  };
  const std::string uuid = "\"" + onCommand.text() + "\"";
  const std::string lowerUUID = "\"11111111-1111-4111-8111-111111111111\"";

  const auto read = readText<ProfileFeature>(featureWith(R"({"blink":)" + lowerUUID + "}", R"({"100":)" + uuid + "}"));
  EXPECT_EQ(read.actions, (std::map<Action, UUID>{{Action::blink, onCommand}}));
  EXPECT_EQ(read.brightnessCommands, (std::map<std::int64_t, UUID>{{100, onCommand}}));
  EXPECT_FALSE(read.decoderID);
  EXPECT_FALSE(read.toJSON().contains("decoderID"));

  struct Case {
    const char* name;
    std::string actions;
    std::string levels;
    const char* path;
  };
  const Case cases[] = {
      {"an action's title", R"x({"Blink (device)":)x" + uuid + "}", "{}", "actions.Blink (device)"},
      {"an action in another case", R"({"On":)" + uuid + "}", "{}", "actions.On"},
      {"a command that is no UUID", R"({"on":"LED on"})", "{}", "actions.on"},
      {"a level in words", "{}", R"({"full":)" + uuid + "}", "brightnessCommands.full"},
      {"a level with a fraction", "{}", R"({"50.5":)" + uuid + "}", "brightnessCommands.50.5"},
      {"an empty level", "{}", R"({"":)" + uuid + "}", "brightnessCommands."},
      {"a level with spaces", "{}", R"({" 50":)" + uuid + "}", "brightnessCommands. 50"},
      {"a level beyond 64 bits", "{}", R"({"9223372036854775808":)" + uuid + "}",
       "brightnessCommands.9223372036854775808"},
      {"one level written twice", "{}", R"({"050":)" + uuid + R"(,"50":)" + uuid + "}", "brightnessCommands.50"},
      {"actions as a list", "[]", "{}", "actions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      readText<ProfileFeature>(featureWith(c.actions, c.levels));
      ADD_FAILURE() << "read";
    } catch (const json::JSONFailure& failure) {
      EXPECT_EQ(failure.error.path, c.path) << failure.what();
    }
  }
}

TEST(ProfilePartsTest, KindAndActionTitles) {
  struct KindRow {
    FeatureKind kind;
    const char* raw;
    const char* title;
  };
  const KindRow kinds[] = {
      {FeatureKind::led, "led", "LED Control"},
      {FeatureKind::indicator, "indicator", "Indicator Control"},
      {FeatureKind::buzzer, "buzzer", "Buzzer Control"},
      {FeatureKind::buttonMonitor, "buttonMonitor", "Button Monitor"},
      {FeatureKind::sensorMonitor, "sensorMonitor", "Sensor Monitor"},
      {FeatureKind::display, "display", "Display Control"},
      {FeatureKind::gpio, "gpio", "GPIO Control"},
      {FeatureKind::deviceStatus, "deviceStatus", "Device Status"},
      {FeatureKind::diagnostics, "diagnostics", "Hardware Diagnostics"},
  };
  ASSERT_EQ(allFeatureKinds().size(), std::size(kinds));
  for (std::size_t i = 0; i < std::size(kinds); ++i) {
    EXPECT_EQ(allFeatureKinds()[i], kinds[i].kind);
    EXPECT_EQ(rawValue(kinds[i].kind), kinds[i].raw);
    EXPECT_EQ(title(kinds[i].kind), kinds[i].title);
  }

  struct ActionRow {
    Action action;
    const char* raw;
    const char* title;
  };
  const ActionRow actions[] = {
      {Action::on, "on", "On"},
      {Action::off, "off", "Off"},
      {Action::blink, "blink", "Blink (device)"},
      {Action::stopBlink, "stopBlink", "Stop Blink"},
      {Action::setColor, "setColor", "Set Color"},
      {Action::setBrightness, "setBrightness", "Set Brightness"},
      {Action::query, "query", "Query"},
  };
  ASSERT_EQ(allFeatureActions().size(), std::size(actions));
  for (std::size_t i = 0; i < std::size(actions); ++i) {
    EXPECT_EQ(allFeatureActions()[i], actions[i].action);
    EXPECT_EQ(rawValue(actions[i].action), actions[i].raw);
    EXPECT_EQ(title(actions[i].action), actions[i].title);
  }
}

TEST(ProfilePartsTest, TheDefaultSafetyPolicyIsCautiousButReadingHasNoDefaults) {
  const SafetyPolicy policy;
  EXPECT_TRUE(policy.isBiometricDevice);
  EXPECT_FALSE(policy.allowPayloadCapture);
  EXPECT_FALSE(policy.allowCommands);
  EXPECT_EQ(policy.minimumCommandIntervalMs, 250);
  EXPECT_EQ(policy.maximumSafetyClass, SafetyClass::indicator);

  EXPECT_EQ(json::write(policy.toJSON(), {.pretty = false}),
            R"({"allowCommands":false,"allowPayloadCapture":false,"isBiometricDevice":true,)"
            R"("maximumSafetyClass":"indicator","minimumCommandIntervalMs":250})");
  const SafetyPolicy open{false, true, true, 0, SafetyClass::stateChanging};
  EXPECT_EQ(roundTrip(open), open);

  for (const char* text :
       {R"({"allowCommands":false,"allowPayloadCapture":false,"isBiometricDevice":true,"minimumCommandIntervalMs":250})",
        R"({"allowCommands":0,"allowPayloadCapture":false,"isBiometricDevice":true,"maximumSafetyClass":"indicator","minimumCommandIntervalMs":250})",
        R"({"allowCommands":false,"allowPayloadCapture":false,"isBiometricDevice":null,"maximumSafetyClass":"indicator","minimumCommandIntervalMs":250})",
        R"({"allowCommands":false,"allowPayloadCapture":false,"isBiometricDevice":true,"maximumSafetyClass":"Indicator","minimumCommandIntervalMs":250})"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(readText<SafetyPolicy>(text), json::JSONFailure);
  }
}

TEST(ProfilePartsTest, DocumentationLinksAndSDKResearch) {
  struct LinkRow {
    DocumentationLink::Kind kind;
    const char* raw;
    const char* title;
  };
  const LinkRow links[] = {
      {DocumentationLink::Kind::officialSDK, "officialSDK", "Official SDK"},
      {DocumentationLink::Kind::specification, "specification", "Specification"},
      {DocumentationLink::Kind::datasheet, "datasheet", "Datasheet"},
      {DocumentationLink::Kind::vendorPage, "vendorPage", "Vendor Page"},
      {DocumentationLink::Kind::captureFile, "captureFile", "Capture File"},
      {DocumentationLink::Kind::note, "note", "Note"},
  };
  ASSERT_EQ(allDocumentationKinds().size(), std::size(links));
  for (std::size_t i = 0; i < std::size(links); ++i) {
    EXPECT_EQ(allDocumentationKinds()[i], links[i].kind);
    EXPECT_EQ(rawValue(links[i].kind), links[i].raw);
    EXPECT_EQ(title(links[i].kind), links[i].title);
  }
  const DocumentationLink link{decoder, DocumentationLink::Kind::datasheet, "Datasheet", "not a URL at all"};
  EXPECT_EQ(roundTrip(link), link);
  EXPECT_THROW(readText<DocumentationLink>(R"({"id":"33333333-3333-4333-8333-333333333333","kind":"note","title":""})"),
               json::JSONFailure);

  const SDKResearch unknown;
  EXPECT_EQ(unknown, (SDKResearch{SDKResearch::Answer::unknown, "", "", SDKResearch::Answer::unknown,
                                  SDKResearch::Answer::unknown, ""}));
  ASSERT_EQ(allSDKAnswers().size(), 3u);
  EXPECT_EQ(title(allSDKAnswers()[0]), "Unknown");
  EXPECT_EQ(title(allSDKAnswers()[1]), "Yes");
  EXPECT_EQ(title(allSDKAnswers()[2]), "No");
  EXPECT_EQ(json::write(unknown.toJSON(), {.pretty = false}),
            R"({"licenseNotes":"","macOSSupported":"unknown","officialSDKAvailable":"unknown",)"
            R"("publicProtocolSpecification":"unknown","sdkName":"","supportedOperatingSystems":""})");
  const SDKResearch known{SDKResearch::Answer::yes, "DevKit", "Windows, Linux", SDKResearch::Answer::no,
                          SDKResearch::Answer::yes, "NDA"};
  EXPECT_EQ(roundTrip(known), known);
  EXPECT_THROW(readText<SDKResearch>(
                   R"({"licenseNotes":"","macOSSupported":"maybe","officialSDKAvailable":"unknown","publicProtocolSpecification":"unknown","sdkName":"","supportedOperatingSystems":""})"),
               json::JSONFailure);
}

TEST(ProfilePartsTest, EqualRecordsHashAlike) {
  ProfileFeature other = ledFeature();
  other.brightnessCommands[100] = offCommand;
  const std::unordered_set<ProfileFeature> features{ledFeature(), ledFeature(), other};
  EXPECT_EQ(features.size(), 2u);
  const std::unordered_set<SafetyPolicy> policies{SafetyPolicy{}, SafetyPolicy{},
                                                  SafetyPolicy{true, false, false, 250, SafetyClass::readOnly}};
  EXPECT_EQ(policies.size(), 2u);
}

}  // namespace
}  // namespace pollwick
