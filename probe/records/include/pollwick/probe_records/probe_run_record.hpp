#pragma once

// The record of one direct probe run (`DirectProbeRun`), the options a run
// may use (`DirectProbeOptions`), the device as it was when the run started
// (`ProbeDeviceIdentity`) and the run's input besides transport and options
// (`DirectProbeContext`, never saved).
//
// Reading a run checks every value against its field (bytes 0 to 255, each
// integer's width, UUIDs, enumeration names) and fails the whole record with
// the JSON reader's error; nothing is repaired or defaulted. Options read
// from a file keep the values the file holds: `DirectProbeOptions::clamped`
// brings them into range, and a run always clamps before it uses them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/date.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/core/uuid.hpp"
#include "pollwick/probe_records/probe_records.hpp"
#include "pollwick/usb_devices/usb_device.hpp"

namespace pollwick {

// What a run may do.
struct DirectProbeOptions {
  static constexpr std::int64_t readTimeoutMinMs = 50;
  static constexpr std::int64_t readTimeoutMaxMs = 5000;
  static constexpr std::int64_t readAttemptsMin = 1;
  static constexpr std::int64_t readAttemptsMax = 5;
  // Payloads of more bytes than this from a biometric device are not kept
  // unless `keepLargeInboundPayloads` is set.
  static constexpr std::int64_t largeInboundPayloadLimit = 64;

  bool standardRequests = true;
  bool readInPipes = true;
  std::int64_t readTimeoutMs = 500;
  std::int64_t readAttempts = 2;
  bool keepLargeInboundPayloads = false;

  // Options from five values, the timeout and the attempts clamped into
  // their ranges.
  static DirectProbeOptions make(bool standardRequests, bool readInPipes, std::int64_t readTimeoutMs,
                                 std::int64_t readAttempts, bool keepLargeInboundPayloads);
  // These options with the timeout and the attempts clamped.
  DirectProbeOptions clamped() const;

  nlohmann::json toJSON() const;
  // Every key required; values kept as read (not clamped).
  static DirectProbeOptions fromJSON(const json::In& in);
  friend bool operator==(const DirectProbeOptions&, const DirectProbeOptions&) = default;
};

// The device a run was made on.
struct ProbeDeviceIdentity {
  std::uint16_t vendorID = 0;   // 0 when not reported
  std::uint16_t productID = 0;
  std::string name;
  std::optional<std::string> manufacturer;
  std::optional<std::string> speed;  // "High Speed", ...
  std::optional<std::uint16_t> usbVersion;
  std::optional<std::uint32_t> locationID;
  std::string captureKey;
  std::string captureLabel;
  bool looksBiometric = false;

  static ProbeDeviceIdentity from(const USBDevice& device, bool looksBiometric);
  // "%04X:%04X".
  std::string vidPidText() const;

  nlohmann::json toJSON() const;
  static ProbeDeviceIdentity fromJSON(const json::In& in);
  friend bool operator==(const ProbeDeviceIdentity&, const ProbeDeviceIdentity&) = default;
};

// The record of one run; identified by `id`.
struct DirectProbeRun {
  UUID id;
  Date startedAt;
  std::optional<Date> finishedAt;
  DirectProbeOptions options;  // as used, after clamping
  ProbeDeviceIdentity device;
  std::vector<ProbeStep> steps;
  std::vector<InterfaceAccess> interfaces;
  std::vector<ActivityEntry> activity;
  std::vector<TransferEvent> transfers;
  std::vector<DescriptorBlob> descriptors;
  std::vector<StageResult> stages;
  bool cancelled = false;
  std::vector<std::string> limitations;

  DirectProbeRun() = default;
  DirectProbeRun(UUID id, Date startedAt, DirectProbeOptions options, ProbeDeviceIdentity device)
      : id(id), startedAt(startedAt), options(options), device(std::move(device)) {}

  // The first result for `stage`, or nothing.
  std::optional<StageResult> stageResult(DirectStage stage) const;
  // The steps of kind bulkIn or interruptIn, in order.
  std::vector<ProbeStep> pipeReads() const;

  // Dates (the run's, its activity's and its descriptors') in `dateForm`:
  // direct-analysis documents count seconds since 2001-01-01.
  nlohmann::json toJSON(DateForm dateForm = DateForm::secondsSinceReferenceDate) const;
  static DirectProbeRun fromJSON(const json::In& in, DateForm dateForm = DateForm::secondsSinceReferenceDate);
  friend bool operator==(const DirectProbeRun&, const DirectProbeRun&) = default;
};

// The input of one run besides the transport and the options.
struct DirectProbeContext {
  USBDevice device;    // as last listed
  bool biometric = false;
  // Interfaces the program itself holds open; never opened by the run.
  std::set<std::int64_t> interfacesHeldByPollwick;
};

std::size_t hashValue(const DirectProbeOptions& o);
std::size_t hashValue(const ProbeDeviceIdentity& d);
std::size_t hashValue(const DirectProbeRun& r);

}  // namespace pollwick

template <>
struct std::hash<pollwick::DirectProbeOptions> {
  std::size_t operator()(const pollwick::DirectProbeOptions& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::ProbeDeviceIdentity> {
  std::size_t operator()(const pollwick::ProbeDeviceIdentity& v) const { return pollwick::hashValue(v); }
};
template <>
struct std::hash<pollwick::DirectProbeRun> {
  std::size_t operator()(const pollwick::DirectProbeRun& v) const { return pollwick::hashValue(v); }
};
