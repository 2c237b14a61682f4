#include "pollwick/remote_wire/device_messages.hpp"

#include <unordered_map>
#include <unordered_set>

#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/hasher.hpp"
#include "pollwick/core/json_lists.hpp"
#include "pollwick/remote_wire/json_payload.hpp"

namespace pollwick {

namespace {

void writeDevices(json::Writer& w, const std::vector<USBDevice>& devices) {
  w.beginArray();
  for (const auto& d : devices) w.value(d.toJSON(remoteDateForm));
  w.endArray();
}

std::vector<USBDevice> readDevices(const json::In& in) {
  return json::readList(in, [](const json::In& d) { return USBDevice::fromJSON(d, remoteDateForm); });
}

void addDevices(Hasher& h, const std::vector<USBDevice>& devices) {
  h.add(devices.size());
  for (const auto& d : devices) h.add(hashValue(d));
}

}  // namespace

// DeviceList.

void DeviceList::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.key("devices");
  writeDevices(w, devices);
  w.key("revision");
  w.integer(revision);
  w.endObject();
}

DeviceList DeviceList::readJSON(const json::In& in) {
  DeviceList l;
  l.revision = in["revision"].uint64();
  l.devices = readDevices(in["devices"]);
  return l;
}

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

void DeviceDelta::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.key("baseRevision");
  w.integer(baseRevision);
  w.key("connected");
  writeDevices(w, connected);
  w.key("disconnected");
  w.beginArray();
  for (const std::uint64_t id : disconnected) w.integer(id);
  w.endArray();
  w.key("revision");
  w.integer(revision);
  w.key("updated");
  writeDevices(w, updated);
  w.endObject();
}

DeviceDelta DeviceDelta::readJSON(const json::In& in) {
  DeviceDelta d;
  d.revision = in["revision"].uint64();
  d.baseRevision = in["baseRevision"].uint64();
  d.connected = readDevices(in["connected"]);
  d.updated = readDevices(in["updated"]);
  d.disconnected = json::readList(in["disconnected"], [](const json::In& id) { return id.uint64(); });
  return d;
}

// DescriptorsRequest.

void DescriptorsRequest::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.key("deviceID");
  w.integer(deviceID);
  w.key("readFromDevice");
  w.boolean(readFromDevice);
  w.key("requestID");
  w.integer(requestID);
  w.endObject();
}

DescriptorsRequest DescriptorsRequest::readJSON(const json::In& in) {
  DescriptorsRequest r;
  r.requestID = in["requestID"].integer<std::uint32_t>();
  r.deviceID = in["deviceID"].uint64();
  r.readFromDevice = in["readFromDevice"].boolean();
  return r;
}

// DescriptorsReply.

void DescriptorsReply::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.key("blobs");
  w.beginArray();
  for (const auto& b : blobs) w.value(b.toJSON(remoteDateForm));
  w.endArray();
  w.key("deviceID");
  w.integer(deviceID);
  w.key("errors");
  w.beginArray();
  for (const auto& e : errors) remote_json::writeText(w, e);
  w.endArray();
  w.key("requestID");
  w.integer(requestID);
  w.endObject();
}

DescriptorsReply DescriptorsReply::readJSON(const json::In& in) {
  DescriptorsReply r;
  r.requestID = in["requestID"].integer<std::uint32_t>();
  r.deviceID = in["deviceID"].uint64();
  r.blobs = json::readList(in["blobs"], [](const json::In& b) { return DescriptorBlob::fromJSON(b, remoteDateForm); });
  r.errors = json::readList(in["errors"], [](const json::In& e) { return e.string(); });
  return r;
}

// Hashes.

std::size_t hashValue(const DeviceList& list) {
  Hasher h;
  h.add(list.revision);
  addDevices(h, list.devices);
  return h.value();
}

std::size_t hashValue(const DeviceDelta& delta) {
  Hasher h;
  h.add(delta.revision);
  h.add(delta.baseRevision);
  addDevices(h, delta.connected);
  addDevices(h, delta.updated);
  h.add(delta.disconnected.size());
  for (const std::uint64_t id : delta.disconnected) h.add(id);
  return h.value();
}

std::size_t hashValue(const DescriptorsRequest& request) {
  Hasher h;
  h.add(request.requestID);
  h.add(request.deviceID);
  h.add(request.readFromDevice);
  return h.value();
}

std::size_t hashValue(const DescriptorsReply& reply) {
  Hasher h;
  h.add(reply.requestID);
  h.add(reply.deviceID);
  h.add(reply.blobs.size());
  for (const auto& b : reply.blobs) h.add(hashValue(b));
  h.add(reply.errors.size());
  for (const auto& e : reply.errors) h.addText(e);
  return h.value();
}

}  // namespace pollwick
