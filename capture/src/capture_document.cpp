#include "pollwick/capture/capture_document.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "capture_document_keys.hpp"
#include "pollwick/capture/capture_store.hpp"
#include "pollwick/core/byte_count_text.hpp"
#include "pollwick/core/enum_table.hpp"
#include "pollwick/core/files.hpp"
#include "pollwick/core/utf8.hpp"

namespace pollwick {

namespace {

constexpr auto captureRoles = enumTable<CaptureDocument::Role>({
    {CaptureDocument::Role::live, "live", "Live"},
    {CaptureDocument::Role::baseline, "baseline", "Baseline"},
    {CaptureDocument::Role::action, "action", "Action"},
    {CaptureDocument::Role::imported, "imported", "Imported"},
});

constexpr std::int64_t minimumStoreCapacity = 1000;

// Timestamps that are not a number sort last, so the order stays well defined
// for documents made in code.
bool earlierTransfer(const TransferPointer& a, const TransferPointer& b) {
  return a->timestamp < b->timestamp || (!std::isnan(a->timestamp) && std::isnan(b->timestamp));
}

bool sameEvents(const std::vector<TransferPointer>& a, const std::vector<TransferPointer>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const TransferPointer& x, const TransferPointer& y) {
    return x == y || (x && y && *x == *y);
  });
}

void writeDevices(json::Writer& w, const std::map<std::string, std::string>& devices) {
  const bool keysValid = std::all_of(devices.begin(), devices.end(), [](const auto& d) { return isValidUTF8(d.first); });
  const auto writeAll = [&w](const std::map<std::string, std::string>& sorted) {
    w.beginObject();
    for (const auto& [key, label] : sorted) {
      w.key(key);
      w.validText(label);
    }
    w.endObject();
  };
  if (keysValid) {
    writeAll(devices);
    return;
  }
  // Repaired keys sort anew; two that become equal keep the later label.
  std::map<std::string, std::string> repaired;
  for (const auto& [key, label] : devices) repaired.insert_or_assign(validUTF8(key), label);
  writeAll(repaired);
}

// More than the document's text can take, so that writing it never moves the
// text as it grows (a move copies all of it and touches twice the memory). A
// generous bound costs only address space: pages never written stay unused.
// Text may grow sixfold when escaped ("\u001f"); a byte of a payload takes at
// most four characters ("255,"); the rest of a transfer's text, keys and
// numbers included, stays under 700 characters.
std::size_t encodedSizeBound(const CaptureDocument& d) {
  constexpr std::size_t perTransfer = 700;
  constexpr std::size_t perMarker = 200;
  std::size_t bound = 1024 + 6 * (d.format.size() + d.name.size() + d.generator.size()) + 20 * d.sources.size();
  for (const auto& [key, label] : d.devices) bound += 6 * (key.size() + label.size()) + 8;
  for (const auto& note : d.notes) bound += 6 * note.size() + 4;
  for (const auto& m : d.markers) bound += perMarker + 6 * (m.label.size() + m.note.size());
  for (const TransferPointer& e : d.events) {
    if (!e) continue;
    bound += perTransfer + 6 * (e->deviceKey.size() + e->deviceLabel.size() + e->origin.size());
    if (e->statusText) bound += 6 * e->statusText->size();
    if (const auto* c = e->payload.capturedPayload()) bound += 4 * c->bytes.size();
    if (const auto* r = std::get_if<WithheldPayload>(&e->payload.state)) bound += 6 * r->reason.size();
  }
  return bound;
}

}  // namespace

std::string_view rawValue(CaptureDocument::Role role) { return captureRoles.rawValue(role); }
std::string_view title(CaptureDocument::Role role) { return captureRoles.title(role); }
std::optional<CaptureDocument::Role> captureRoleFromRaw(std::string_view raw) { return captureRoles.fromRaw(raw); }
std::vector<CaptureDocument::Role> allCaptureRoles() {
  const auto cases = captureRoles.cases();
  return {cases.begin(), cases.end()};
}

CaptureDocument CaptureDocument::make(UUID id, std::string name, Role role, Date createdAt, std::string generator,
                                      std::vector<CaptureSourceKind> sources,
                                      std::map<std::string, std::string> devices,
                                      std::vector<TransferPointer> events, std::vector<CaptureMarker> markers,
                                      std::int64_t droppedCount, std::vector<std::string> notes) {
  CaptureDocument d;
  d.id = id;
  d.name = std::move(name);
  d.role = role;
  d.createdAt = createdAt;
  d.generator = std::move(generator);
  d.sources = std::move(sources);
  d.devices = std::move(devices);
  d.events = std::move(events);
  d.markers = std::move(markers);
  d.droppedCount = droppedCount;
  d.notes = std::move(notes);
  return d;
}

CaptureDocument CaptureDocument::snapshot(const CaptureStore& store, std::string name, Role role,
                                          std::string generator, std::vector<std::string> notes,
                                          std::optional<UUID> id, std::optional<Date> createdAt) {
  CaptureDocument d;
  const auto& keys = store.deviceKeys();
  const auto& labels = store.deviceLabels();
  for (std::size_t i = 0; i < keys.size() && i < labels.size(); ++i) d.devices.insert_or_assign(keys[i], labels[i]);

  for (const auto& [kind, count] : store.countBySource()) d.sources.push_back(kind);
  std::sort(d.sources.begin(), d.sources.end(),
            [](CaptureSourceKind a, CaptureSourceKind b) { return rawValue(a) < rawValue(b); });

  d.events = store.retainedEvents();
  d.markers = store.markers();
  d.droppedCount = store.droppedCount();
  d.notes = std::move(notes);
  if (store.evictedCount() > 0) {
    d.notes.push_back(fmt::format(
        "{} evicted from the ring buffer before saving.",
        countedText(static_cast<std::int64_t>(store.evictedCount()), "older event was", "older events were")));
  }
  d.id = id ? *id : UUID::random();
  d.createdAt = createdAt ? *createdAt : Date::now();
  d.name = std::move(name);
  d.role = role;
  d.generator = std::move(generator);
  return d;
}

void CaptureDocument::write(json::Writer& w) const {
  namespace keys = capture_document_keys;
  w.beginObject();
  w.key(keys::createdAt);
  json::writeDate(w, createdAt, DateForm::iso8601);
  w.key(keys::devices);
  writeDevices(w, devices);
  w.key(keys::droppedCount);
  w.integer(droppedCount);
  w.key(keys::events);
  w.beginArray();
  for (const TransferPointer& event : events) {
    if (!event) w.fail("the transfer is missing (a null pointer)");
    event->write(w, DateForm::iso8601);
  }
  w.endArray();
  w.key(keys::format);
  w.validText(format);
  w.key(keys::formatVersion);
  w.integer(formatVersion);
  w.key(keys::generator);
  w.validText(generator);
  w.key(keys::id);
  w.string(id.text());
  w.key(keys::markers);
  w.beginArray();
  for (const CaptureMarker& marker : markers) marker.write(w);
  w.endArray();
  w.key(keys::name);
  w.validText(name);
  w.key(keys::notes);
  w.beginArray();
  for (const std::string& note : notes) w.validText(note);
  w.endArray();
  w.key(keys::role);
  w.string(rawValue(role));
  w.key(keys::sources);
  w.beginArray();
  for (const CaptureSourceKind source : sources) w.string(rawValue(source));
  w.endArray();
  w.endObject();
}

std::string CaptureDocument::encoded() const {
  std::string text;
  text.reserve(encodedSizeBound(*this));
  json::TextWriter writer(text, {.pretty = false});
  write(writer);
  return text;
}

void CaptureDocument::save(const std::filesystem::path& path) const {
  writeFileAtomically(path, [this](const ChunkSink& sink) {
    json::TextWriter writer(
        [&sink](std::string_view piece) {
          sink(ByteSpan(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
        },
        {.pretty = false});
    write(writer);
    writer.finish();
  });
}

CaptureDocument CaptureDocument::decode(ByteSpan bytes, std::int64_t transferLimit) {
  return decode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), transferLimit);
}

CaptureStore CaptureDocument::makeStore() const {
  const auto count = static_cast<std::int64_t>(events.size());
  CaptureStore store(std::max(count, minimumStoreCapacity));

  std::vector<TransferPointer> sorted;
  sorted.reserve(events.size());
  for (const TransferPointer& event : events) {
    if (event) sorted.push_back(event);
  }
  std::stable_sort(sorted.begin(), sorted.end(), earlierTransfer);
  // The store takes transfers it may number; while this document holds them
  // it numbers a copy of any without an id and changes none it is given
  // (capture_store.hpp), so the document's transfers stay as they are.
  std::vector<std::shared_ptr<TransferEvent>> batch;
  batch.reserve(sorted.size());
  for (const TransferPointer& event : sorted) batch.push_back(std::const_pointer_cast<TransferEvent>(event));
  sorted.clear();
  store.append(std::move(batch));

  for (const CaptureMarker& marker : markers) store.addMarker(marker);

  if (droppedCount > 0) {
    const TransferPointer* last = nullptr;
    for (const TransferPointer& event : events) {
      if (event) last = &event;
    }
    store.recordDrops({DropRecord{last != nullptr ? (*last)->timestamp : 0.0, droppedCount}});
  }
  return store;
}

bool operator==(const CaptureDocument& a, const CaptureDocument& b) {
  return a.format == b.format && a.formatVersion == b.formatVersion && a.id == b.id && a.name == b.name &&
         a.role == b.role && a.createdAt == b.createdAt && a.generator == b.generator && a.sources == b.sources &&
         a.devices == b.devices && sameEvents(a.events, b.events) && a.markers == b.markers &&
         a.droppedCount == b.droppedCount && a.notes == b.notes;
}

}  // namespace pollwick
