#include <cmath>
#include <cstddef>

#include "pollwick/core/json_impl.hpp"

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/utf8.hpp"

namespace pollwick {

nlohmann::json CaptureMarker::toJSON() const {
  if (!std::isfinite(timestamp)) {
    fail(json::JSONError{json::JSONError::Kind::invalidValue, "timestamp", "it is not a finite number"});
  }
  nlohmann::json o = nlohmann::json::object();
  o["id"] = id.text();
  o["timestamp"] = timestamp;
  o["label"] = validUTF8(label);
  o["note"] = validUTF8(note);
  return o;
}

CaptureMarker CaptureMarker::fromJSON(const json::In& in) {
  CaptureMarker m;
  m.id = json::readUUID(in["id"]);
  m.timestamp = in["timestamp"].number();
  m.label = validUTF8(in["label"].string());
  m.note = validUTF8(in["note"].string());
  return m;
}

std::size_t hashValue(const CaptureMarker& m) {
  Hasher h;
  h.add(std::hash<UUID>{}(m.id));
  h.addDouble(m.timestamp);
  h.addText(m.label);
  h.addText(m.note);
  return h.value();
}

}  // namespace pollwick
