#include "pollwick/remote_wire/capture_state.hpp"

#include "payload_json.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/json_lists.hpp"

namespace pollwick {

void RemoteCaptureState::Interface::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.key("claimed");
  w.boolean(claimed);
  remote_json::writeOptionalText(w, "error", error);
  w.key("inPipes");
  w.integer(inPipes);
  w.key("number");
  w.integer(number);
  w.key("reads");
  w.integer(reads);
  w.endObject();
}

RemoteCaptureState::Interface RemoteCaptureState::Interface::readJSON(const json::In& in) {
  Interface i;
  i.number = in["number"].int64();
  i.claimed = in["claimed"].boolean();
  i.reads = in["reads"].int64();
  i.inPipes = in["inPipes"].int64();
  i.error = remote_json::readOptionalText(in, "error");
  return i;
}

void RemoteCaptureState::writeJSON(json::Writer& w) const {
  w.beginObject();
  w.key("claimNeedsMacConfirmation");
  w.boolean(claimNeedsMacConfirmation);
  remote_json::writeOptionalText(w, "claimingForbiddenReason", claimingForbiddenReason);
  w.key("deviceID");
  w.integer(deviceID);
  w.key("hasHIDInterfaces");
  w.boolean(hasHIDInterfaces);
  remote_json::writeOptionalText(w, "hidError", hidError);
  w.key("hidReports");
  w.integer(hidReports);
  w.key("hidRunning");
  w.boolean(hidRunning);
  w.key("interfaces");
  w.beginArray();
  for (const auto& i : interfaces) i.writeJSON(w);
  w.endArray();
  w.key("markers");
  w.integer(markers);
  remote_json::writeOptionalText(w, "payloadWithheldReason", payloadWithheldReason);
  w.endObject();
}

RemoteCaptureState RemoteCaptureState::readJSON(const json::In& in) {
  RemoteCaptureState s;
  s.deviceID = in["deviceID"].uint64();
  s.hasHIDInterfaces = in["hasHIDInterfaces"].boolean();
  s.hidRunning = in["hidRunning"].boolean();
  s.hidReports = in["hidReports"].int64();
  s.hidError = remote_json::readOptionalText(in, "hidError");
  s.interfaces = json::readList(in["interfaces"], [](const json::In& i) { return Interface::readJSON(i); });
  s.claimingForbiddenReason = remote_json::readOptionalText(in, "claimingForbiddenReason");
  s.payloadWithheldReason = remote_json::readOptionalText(in, "payloadWithheldReason");
  s.claimNeedsMacConfirmation = in["claimNeedsMacConfirmation"].boolean();
  s.markers = in["markers"].int64();
  return s;
}

std::size_t hashValue(const RemoteCaptureState::Interface& entry) {
  Hasher h;
  h.addSigned(entry.number);
  h.add(entry.claimed);
  h.addSigned(entry.reads);
  h.addSigned(entry.inPipes);
  remote_json::addOptionalText(h, entry.error);
  return h.value();
}

std::size_t hashValue(const RemoteCaptureState& state) {
  Hasher h;
  h.add(state.deviceID);
  h.add(state.hasHIDInterfaces);
  h.add(state.hidRunning);
  h.addSigned(state.hidReports);
  remote_json::addOptionalText(h, state.hidError);
  h.add(state.interfaces.size());
  for (const auto& i : state.interfaces) h.add(hashValue(i));
  remote_json::addOptionalText(h, state.claimingForbiddenReason);
  remote_json::addOptionalText(h, state.payloadWithheldReason);
  h.add(state.claimNeedsMacConfirmation);
  h.addSigned(state.markers);
  return h.value();
}

}  // namespace pollwick
