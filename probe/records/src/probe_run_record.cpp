#include "pollwick/probe_records/probe_run_record.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "pollwick/core/hasher.hpp"
#include "pollwick/core/json_impl.hpp"
#include "pollwick/core/utf8.hpp"
#include "probe_json.hpp"

namespace pollwick {

// Options.

DirectProbeOptions DirectProbeOptions::make(bool standardRequests, bool readInPipes, std::int64_t readTimeoutMs,
                                            std::int64_t readAttempts, bool keepLargeInboundPayloads) {
  return DirectProbeOptions{standardRequests, readInPipes, readTimeoutMs, readAttempts, keepLargeInboundPayloads}
      .clamped();
}

DirectProbeOptions DirectProbeOptions::clamped() const {
  DirectProbeOptions out = *this;
  out.readTimeoutMs = std::clamp(readTimeoutMs, readTimeoutMinMs, readTimeoutMaxMs);
  out.readAttempts = std::clamp(readAttempts, readAttemptsMin, readAttemptsMax);
  return out;
}

nlohmann::json DirectProbeOptions::toJSON() const {
  return json::Value{{"standardRequests", standardRequests},
                     {"readInPipes", readInPipes},
                     {"readTimeoutMs", readTimeoutMs},
                     {"readAttempts", readAttempts},
                     {"keepLargeInboundPayloads", keepLargeInboundPayloads}};
}

DirectProbeOptions DirectProbeOptions::fromJSON(const json::In& in) {
  DirectProbeOptions o;
  o.standardRequests = in["standardRequests"].boolean();
  o.readInPipes = in["readInPipes"].boolean();
  o.readTimeoutMs = in["readTimeoutMs"].int64();
  o.readAttempts = in["readAttempts"].int64();
  o.keepLargeInboundPayloads = in["keepLargeInboundPayloads"].boolean();
  return o;
}

// Identity.

ProbeDeviceIdentity ProbeDeviceIdentity::from(const USBDevice& device, bool looksBiometric) {
  ProbeDeviceIdentity d;
  d.vendorID = device.vendorID.hasValue() ? device.vendorID.value() : 0;
  d.productID = device.productID.hasValue() ? device.productID.value() : 0;
  if (device.product.hasValue()) {
    d.name = device.product.value();
  } else if (device.manufacturer.hasValue()) {
    d.name = device.manufacturer.value() + " device";
  } else {
    d.name = "USB Device";
  }
  d.manufacturer = device.manufacturer.optionalValue();
  if (device.speed.hasValue()) d.speed = std::string(title(device.speed.value()));
  d.usbVersion = device.usbVersion.optionalValue();
  d.locationID = device.locationID.optionalValue();
  d.captureKey = device.captureKey();
  d.captureLabel = device.captureLabel();
  d.looksBiometric = looksBiometric;
  return d;
}

std::string ProbeDeviceIdentity::vidPidText() const { return fmt::format("{:04X}:{:04X}", vendorID, productID); }

nlohmann::json ProbeDeviceIdentity::toJSON() const {
  json::Value out{{"vendorID", vendorID},
                  {"productID", productID},
                  {"name", validUTF8(name)},
                  {"captureKey", validUTF8(captureKey)},
                  {"captureLabel", validUTF8(captureLabel)},
                  {"looksBiometric", looksBiometric}};
  if (manufacturer) out["manufacturer"] = validUTF8(*manufacturer);
  if (speed) out["speed"] = validUTF8(*speed);
  if (usbVersion) out["usbVersion"] = *usbVersion;
  if (locationID) out["locationID"] = *locationID;
  return out;
}

ProbeDeviceIdentity ProbeDeviceIdentity::fromJSON(const json::In& in) {
  ProbeDeviceIdentity d;
  d.vendorID = in["vendorID"].integer<std::uint16_t>();
  d.productID = in["productID"].integer<std::uint16_t>();
  d.name = probe_json::text(in["name"]);
  if (const auto v = in.optional("manufacturer")) d.manufacturer = probe_json::text(*v);
  if (const auto v = in.optional("speed")) d.speed = probe_json::text(*v);
  if (const auto v = in.optional("usbVersion")) d.usbVersion = v->integer<std::uint16_t>();
  if (const auto v = in.optional("locationID")) d.locationID = v->integer<std::uint32_t>();
  d.captureKey = probe_json::text(in["captureKey"]);
  d.captureLabel = probe_json::text(in["captureLabel"]);
  d.looksBiometric = in["looksBiometric"].boolean();
  return d;
}

// The run.

std::optional<StageResult> DirectProbeRun::stageResult(DirectStage stage) const {
  for (const auto& r : stages) {
    if (r.stage == stage) return r;
  }
  return std::nullopt;
}

std::vector<ProbeStep> DirectProbeRun::pipeReads() const {
  std::vector<ProbeStep> out;
  for (const auto& s : steps) {
    if (s.kind == ProbeStepKind::bulkIn || s.kind == ProbeStepKind::interruptIn) out.push_back(s);
  }
  return out;
}

nlohmann::json DirectProbeRun::toJSON(DateForm dateForm) const {
  const auto array = [](const auto& items, const auto& write) {
    json::Value out = json::Value::array();
    for (const auto& item : items) out.push_back(write(item));
    return out;
  };
  json::Value out{
      {"id", id.text()},
      {"startedAt", json::writeDate(startedAt, dateForm)},
      {"options", options.toJSON()},
      {"device", device.toJSON()},
      {"steps", array(steps, [](const ProbeStep& s) { return s.toJSON(); })},
      {"interfaces", array(interfaces, [](const InterfaceAccess& i) { return i.toJSON(); })},
      {"activity", array(activity, [dateForm](const ActivityEntry& e) { return e.toJSON(dateForm); })},
      {"transfers", array(transfers, [dateForm](const TransferEvent& t) { return t.toJSON(dateForm); })},
      {"descriptors", array(descriptors, [dateForm](const DescriptorBlob& b) { return b.toJSON(dateForm); })},
      {"stages", array(stages, [](const StageResult& r) { return r.toJSON(); })},
      {"cancelled", cancelled},
      {"limitations", array(limitations, [](const std::string& l) { return json::Value(validUTF8(l)); })},
  };
  if (finishedAt) out["finishedAt"] = json::writeDate(*finishedAt, dateForm);
  return out;
}

DirectProbeRun DirectProbeRun::fromJSON(const json::In& in, DateForm dateForm) {
  if (!in.isObject()) in.typeMismatch("an object");
  DirectProbeRun r;
  r.id = json::readUUID(in["id"]);
  r.startedAt = json::readDate(in["startedAt"], dateForm);
  if (const auto v = in.optional("finishedAt")) r.finishedAt = json::readDate(*v, dateForm);
  r.options = DirectProbeOptions::fromJSON(in["options"]);
  r.device = ProbeDeviceIdentity::fromJSON(in["device"]);
  r.steps = json::readList(in["steps"], [](const json::In& v) { return ProbeStep::fromJSON(v); });
  r.interfaces = json::readList(in["interfaces"], [](const json::In& v) { return InterfaceAccess::fromJSON(v); });
  r.activity =
      json::readList(in["activity"], [dateForm](const json::In& v) { return ActivityEntry::fromJSON(v, dateForm); });
  r.transfers =
      json::readList(in["transfers"], [dateForm](const json::In& v) { return TransferEvent::fromJSON(v, dateForm); });
  r.descriptors = json::readList(in["descriptors"],
                                   [dateForm](const json::In& v) { return DescriptorBlob::fromJSON(v, dateForm); });
  r.stages = json::readList(in["stages"], [](const json::In& v) { return StageResult::fromJSON(v); });
  r.cancelled = in["cancelled"].boolean();
  r.limitations = probe_json::texts(in["limitations"]);
  return r;
}

// Hashes.

std::size_t hashValue(const DirectProbeOptions& o) {
  Hasher h;
  h.add(o.standardRequests);
  h.add(o.readInPipes);
  h.addSigned(o.readTimeoutMs);
  h.addSigned(o.readAttempts);
  h.add(o.keepLargeInboundPayloads);
  return h.value();
}

std::size_t hashValue(const ProbeDeviceIdentity& d) {
  Hasher h;
  h.add(d.vendorID);
  h.add(d.productID);
  h.addText(d.name);
  h.add(d.manufacturer.has_value());
  if (d.manufacturer) h.addText(*d.manufacturer);
  h.add(d.speed.has_value());
  if (d.speed) h.addText(*d.speed);
  h.add(d.usbVersion.has_value());
  if (d.usbVersion) h.add(*d.usbVersion);
  h.add(d.locationID.has_value());
  if (d.locationID) h.add(*d.locationID);
  h.addText(d.captureKey);
  h.addText(d.captureLabel);
  h.add(d.looksBiometric);
  return h.value();
}

std::size_t hashValue(const DirectProbeRun& r) {
  Hasher h;
  h.add(hashValue(r.id));
  h.addDouble(r.startedAt.sinceReferenceDate);
  h.add(r.finishedAt.has_value());
  if (r.finishedAt) h.addDouble(r.finishedAt->sinceReferenceDate);
  h.add(hashValue(r.options));
  h.add(hashValue(r.device));
  const auto addAll = [&h](const auto& items) {
    h.add(items.size());
    for (const auto& item : items) h.add(hashValue(item));
  };
  addAll(r.steps);
  addAll(r.interfaces);
  addAll(r.activity);
  addAll(r.transfers);
  addAll(r.descriptors);
  addAll(r.stages);
  h.add(r.cancelled);
  h.add(r.limitations.size());
  for (const auto& l : r.limitations) h.addText(l);
  return h.value();
}

}  // namespace pollwick
