#include <cstddef>

#include "pollwick/core/json_impl.hpp"

#include "pollwick/capture/transfer_event.hpp"
#include "transfer_event_keys.hpp"
#include "pollwick/core/hasher.hpp"
#include "pollwick/core/utf8.hpp"

namespace pollwick {

void CaptureMarker::write(json::Writer& w) const {
  namespace keys = transfer_keys;
  w.beginObject();
  w.key(keys::id);
  w.string(id.text());
  w.key(keys::label);
  w.validText(label);
  w.key(keys::note);
  w.validText(note);
  w.key(keys::timestamp);
  w.number(timestamp);
  w.endObject();
}

nlohmann::json CaptureMarker::toJSON() const {
  json::ValueBuilder builder;
  write(builder);
  return builder.take();
}

CaptureMarker CaptureMarker::fromJSON(const json::In& in) {
  namespace keys = transfer_keys;
  CaptureMarker m;
  m.id = json::readUUID(in[keys::id]);
  m.timestamp = in[keys::timestamp].number();
  m.label = validUTF8(in[keys::label].string());
  m.note = validUTF8(in[keys::note].string());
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
