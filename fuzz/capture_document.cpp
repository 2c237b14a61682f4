// Reads arbitrary text as a capture document with the streaming reader and,
// independently, through the parsed tree and the records' tree readers. Both
// must accept and refuse the same texts and agree on what they read; a
// document that reads must write, read back equal and make a store; nothing
// may crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "pollwick/core/json_impl.hpp"

#include "pollwick/capture/capture_document.hpp"
#include "pollwick/capture/capture_store.hpp"
#include "pollwick/core/json.hpp"

namespace {

using namespace pollwick;

template <class Read>
void forEachElement(const json::In& in, Read&& read) {
  if (!in.isArray()) (void)in.at(0);  // fails: "expected an array"
  for (std::size_t i = 0; i < in.size(); ++i) read(in.at(i));
}

// The reference: the whole tree, read key by key.
std::optional<CaptureDocument> treeRead(std::string_view text) {
  try {
    const json::Value value = json::parse(text);
    const json::In in(value);
    CaptureDocument d;
    d.format = in["format"].string();
    d.formatVersion = in["formatVersion"].int64();
    d.id = json::readUUID(in["id"]);
    d.name = in["name"].string();
    d.role = allCaptureRoles()[in["role"].oneOfTexts({"live", "baseline", "action", "imported"})];
    d.createdAt = json::readISODate(in["createdAt"]);
    d.generator = in["generator"].string();
    forEachElement(in["sources"], [&](const json::In& s) { d.sources.push_back(json::readCaptureSourceKind(s)); });
    const json::In devices = in["devices"];
    for (const std::string& key : devices.keys()) d.devices[key] = devices[key].string();
    forEachElement(in["events"], [&](const json::In& e) {
      d.events.push_back(std::make_shared<const TransferEvent>(TransferEvent::fromJSON(e).normalizedLengths()));
    });
    forEachElement(in["markers"], [&](const json::In& m) { d.markers.push_back(CaptureMarker::fromJSON(m)); });
    d.droppedCount = in["droppedCount"].int64();
    forEachElement(in["notes"], [&](const json::In& n) { d.notes.push_back(n.string()); });
    return d;
  } catch (const json::JSONFailure&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::optional<CaptureDocument> streamed;
  bool shapeRefused = false;
  try {
    streamed = CaptureDocument::decode(text);
  } catch (const json::JSONFailure&) {
    shapeRefused = true;
  } catch (const CaptureFileFailure&) {
    // A sound shape with another tag, a newer version or a timestamp out of range.
  }

  const std::optional<CaptureDocument> tree = treeRead(text);
  if (shapeRefused == tree.has_value()) std::abort();
  if (!streamed) return 0;
  if (!(*streamed == *tree)) std::abort();

  // What reads writes (an exception here is a finding) and reads back equal.
  const std::string written = streamed->encoded();
  if (!(CaptureDocument::decode(written) == *streamed)) std::abort();

  const CaptureStore store = streamed->makeStore();
  if (store.count() != static_cast<std::int64_t>(streamed->events.size())) std::abort();
  for (const TransferPointer& e : streamed->events) {
    if (e->id != 0 && store.event(e->id) == nullptr) std::abort();
  }
  return 0;
}
