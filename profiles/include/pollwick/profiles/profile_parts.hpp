#pragma once

// The smaller records a device profile holds besides its commands and
// decoders: interfaces and endpoints, features, the safety policy,
// documentation links and what is known about a vendor SDK.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/profiles/command_vocabulary.hpp"

namespace pollwick {

// One endpoint of a profile's interface, identified by its address.
struct EndpointDefinition {
  std::uint8_t address = 0;  // bEndpointAddress, bit 7 set for IN
  TransferType type = TransferType::control;
  std::int64_t maxPacketSize = 0;
  std::int64_t interval = 0;  // bInterval
  std::string purpose;

  TransferDirection direction() const {
    return (address & 0x80) != 0 ? TransferDirection::deviceToHost : TransferDirection::hostToDevice;
  }

  nlohmann::json toJSON() const;
  static EndpointDefinition fromJSON(const json::In& in);

  friend bool operator==(const EndpointDefinition&, const EndpointDefinition&) = default;
};

// One interface (alternate setting) of the device model.
struct InterfaceDefinition {
  std::int64_t number = 0;            // bInterfaceNumber
  std::int64_t alternateSetting = 0;  // bAlternateSetting
  std::uint8_t interfaceClass = 0;
  std::uint8_t interfaceSubClass = 0;
  std::uint8_t interfaceProtocol = 0;
  std::string purpose;
  std::vector<EndpointDefinition> endpoints;  // in descriptor order

  // "<number>.<alternateSetting>", such as "2.1".
  std::string id() const;

  nlohmann::json toJSON() const;
  static InterfaceDefinition fromJSON(const json::In& in);

  friend bool operator==(const InterfaceDefinition&, const InterfaceDefinition&) = default;
};

// One control or monitor the device control studio shows, built from the
// profile's commands and decoders (referred to by their ids).
struct ProfileFeature {
  enum class Kind { led, indicator, buzzer, buttonMonitor, sensorMonitor, display, gpio, deviceStatus, diagnostics };
  enum class Action { on, off, blink, stopBlink, setColor, setBrightness, query };

  UUID id;
  Kind kind = Kind::led;
  std::string name;
  std::map<Action, UUID> actions;                   // action to the command performing it
  std::map<std::string, UUID> colorCommands;        // colour name to the command setting it
  std::map<std::int64_t, UUID> brightnessCommands;  // level to the command setting it
  std::optional<UUID> decoderID;                    // the decoder of the feature's input
  std::int64_t minimumToggleIntervalMs = 0;
  std::string note;

  nlohmann::json toJSON() const;
  static ProfileFeature fromJSON(const json::In& in);

  friend bool operator==(const ProfileFeature&, const ProfileFeature&) = default;
};

std::string_view rawValue(ProfileFeature::Kind kind);
std::string_view title(ProfileFeature::Kind kind);
std::optional<ProfileFeature::Kind> featureKindFromRaw(std::string_view raw);
std::span<const ProfileFeature::Kind> allFeatureKinds();
std::string_view rawValue(ProfileFeature::Action action);
// "Blink (device)" for the device's own blink; "On", "Set Color", ...
std::string_view title(ProfileFeature::Action action);
std::optional<ProfileFeature::Action> featureActionFromRaw(std::string_view raw);
std::span<const ProfileFeature::Action> allFeatureActions();

// The profile's safety settings. A policy made without arguments is the
// cautious one: treated as biometric, payloads withheld, no commands.
struct SafetyPolicy {
  bool isBiometricDevice = true;
  bool allowPayloadCapture = false;
  bool allowCommands = false;
  std::int64_t minimumCommandIntervalMs = 250;
  SafetyClass maximumSafetyClass = SafetyClass::indicator;

  // Every member is required on reading; there are no defaults.
  nlohmann::json toJSON() const;
  static SafetyPolicy fromJSON(const json::In& in);

  friend bool operator==(const SafetyPolicy&, const SafetyPolicy&) = default;
};

struct DocumentationLink {
  enum class Kind { officialSDK, specification, datasheet, vendorPage, captureFile, note };

  UUID id;
  Kind kind = Kind::note;
  std::string title;
  std::string url;  // free text, not checked

  nlohmann::json toJSON() const;
  static DocumentationLink fromJSON(const json::In& in);

  friend bool operator==(const DocumentationLink&, const DocumentationLink&) = default;
};

std::string_view rawValue(DocumentationLink::Kind kind);
std::string_view title(DocumentationLink::Kind kind);
std::optional<DocumentationLink::Kind> documentationKindFromRaw(std::string_view raw);
std::span<const DocumentationLink::Kind> allDocumentationKinds();

// What is known about an official software kit for the device.
struct SDKResearch {
  enum class Answer { unknown, yes, no };

  Answer officialSDKAvailable = Answer::unknown;
  std::string sdkName;
  std::string supportedOperatingSystems;
  Answer macOSSupported = Answer::unknown;
  Answer publicProtocolSpecification = Answer::unknown;
  std::string licenseNotes;

  nlohmann::json toJSON() const;
  static SDKResearch fromJSON(const json::In& in);

  friend bool operator==(const SDKResearch&, const SDKResearch&) = default;
};

std::string_view rawValue(SDKResearch::Answer answer);
std::string_view title(SDKResearch::Answer answer);
std::optional<SDKResearch::Answer> sdkAnswerFromRaw(std::string_view raw);
std::span<const SDKResearch::Answer> allSDKAnswers();

std::size_t hashValue(const EndpointDefinition& e);
std::size_t hashValue(const InterfaceDefinition& i);
std::size_t hashValue(const ProfileFeature& f);
std::size_t hashValue(const SafetyPolicy& p);
std::size_t hashValue(const DocumentationLink& l);
std::size_t hashValue(const SDKResearch& s);

}  // namespace pollwick

template <>
struct std::hash<pollwick::EndpointDefinition> {
  std::size_t operator()(const pollwick::EndpointDefinition& e) const { return pollwick::hashValue(e); }
};
template <>
struct std::hash<pollwick::InterfaceDefinition> {
  std::size_t operator()(const pollwick::InterfaceDefinition& i) const { return pollwick::hashValue(i); }
};
template <>
struct std::hash<pollwick::ProfileFeature> {
  std::size_t operator()(const pollwick::ProfileFeature& f) const { return pollwick::hashValue(f); }
};
template <>
struct std::hash<pollwick::SafetyPolicy> {
  std::size_t operator()(const pollwick::SafetyPolicy& p) const { return pollwick::hashValue(p); }
};
template <>
struct std::hash<pollwick::DocumentationLink> {
  std::size_t operator()(const pollwick::DocumentationLink& l) const { return pollwick::hashValue(l); }
};
template <>
struct std::hash<pollwick::SDKResearch> {
  std::size_t operator()(const pollwick::SDKResearch& s) const { return pollwick::hashValue(s); }
};
