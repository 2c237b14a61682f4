#include "pollwick/remote_wire/device_messages.hpp"

#include <unordered_map>
#include <unordered_set>

#include "pollwick/core/json_impl.hpp"

#include "payload_json.hpp"

namespace pollwick {

namespace {

// Every key required; devices and descriptor buffers in their own JSON.
constexpr auto deviceListFields =
    record::fields(record::field("revision", &DeviceList::revision), record::field("devices", &DeviceList::devices));

constexpr auto deviceDeltaFields = record::fields(
    record::field("revision", &DeviceDelta::revision), record::field("baseRevision", &DeviceDelta::baseRevision),
    record::field("connected", &DeviceDelta::connected), record::field("updated", &DeviceDelta::updated),
    record::field("disconnected", &DeviceDelta::disconnected));

constexpr auto descriptorsRequestFields = record::fields(
    record::field("requestID", &DescriptorsRequest::requestID), record::field("deviceID", &DescriptorsRequest::deviceID),
    record::field("readFromDevice", &DescriptorsRequest::readFromDevice));

constexpr auto descriptorsReplyFields = record::fields(
    record::field("requestID", &DescriptorsReply::requestID), record::field("deviceID", &DescriptorsReply::deviceID),
    record::field("blobs", &DescriptorsReply::blobs), record::field("errors", &DescriptorsReply::errors));

}  // namespace

// DeviceList.

void DeviceList::writeJSON(json::Writer& w) const { remote_json::writeRecord(w, *this, deviceListFields); }
DeviceList DeviceList::readJSON(const json::In& in) { return remote_json::readRecord<DeviceList>(in, deviceListFields); }
std::size_t hashValue(const DeviceList& list) { return record::hash(list, deviceListFields); }

// DeviceDelta.

DeviceDelta DeviceDelta::between(const std::vector<USBDevice>& oldList, const std::vector<USBDevice>& newList,
                                 std::uint64_t revision, std::uint64_t baseRevision) {
  std::unordered_map<std::uint64_t, const USBDevice*> oldByID;
  oldByID.reserve(oldList.size());
  for (const auto& d : oldList) oldByID.emplace(d.id, &d);  // the first entry of an id counts
  std::unordered_set<std::uint64_t> newIDs;
  newIDs.reserve(newList.size());
  for (const auto& d : newList) newIDs.insert(d.id);

  DeviceDelta delta;
  delta.revision = revision;
  delta.baseRevision = baseRevision;
  for (const auto& d : newList) {
    const auto old = oldByID.find(d.id);
    if (old == oldByID.end()) {
      delta.connected.push_back(d);
    } else if (!(*old->second == d)) {
      delta.updated.push_back(d);
    }
  }
  for (const auto& d : oldList) {
    if (!newIDs.contains(d.id)) delta.disconnected.push_back(d.id);
  }
  return delta;
}

std::vector<USBDevice> DeviceDelta::apply(std::vector<USBDevice> list) const {
  if (!disconnected.empty()) {
    const std::unordered_set<std::uint64_t> gone(disconnected.begin(), disconnected.end());
    std::erase_if(list, [&](const USBDevice& d) { return gone.contains(d.id); });
  }
  // Where the first entry of each id stands.
  std::unordered_map<std::uint64_t, std::size_t> firstIndex;
  firstIndex.reserve(list.size() + updated.size() + connected.size());
  for (std::size_t i = 0; i < list.size(); ++i) firstIndex.emplace(list[i].id, i);
  const auto put = [&](const USBDevice& d) {
    const auto [at, added] = firstIndex.emplace(d.id, list.size());
    if (added) {
      list.push_back(d);
    } else {
      list[at->second] = d;
    }
  };
  for (const auto& d : updated) put(d);
  for (const auto& d : connected) put(d);
  return list;
}

void DeviceDelta::writeJSON(json::Writer& w) const { remote_json::writeRecord(w, *this, deviceDeltaFields); }
DeviceDelta DeviceDelta::readJSON(const json::In& in) {
  return remote_json::readRecord<DeviceDelta>(in, deviceDeltaFields);
}
std::size_t hashValue(const DeviceDelta& delta) { return record::hash(delta, deviceDeltaFields); }

// DescriptorsRequest.

void DescriptorsRequest::writeJSON(json::Writer& w) const {
  remote_json::writeRecord(w, *this, descriptorsRequestFields);
}
DescriptorsRequest DescriptorsRequest::readJSON(const json::In& in) {
  return remote_json::readRecord<DescriptorsRequest>(in, descriptorsRequestFields);
}
std::size_t hashValue(const DescriptorsRequest& request) { return record::hash(request, descriptorsRequestFields); }

// DescriptorsReply.

void DescriptorsReply::writeJSON(json::Writer& w) const { remote_json::writeRecord(w, *this, descriptorsReplyFields); }
DescriptorsReply DescriptorsReply::readJSON(const json::In& in) {
  return remote_json::readRecord<DescriptorsReply>(in, descriptorsReplyFields);
}
std::size_t hashValue(const DescriptorsReply& reply) { return record::hash(reply, descriptorsReplyFields); }

}  // namespace pollwick
