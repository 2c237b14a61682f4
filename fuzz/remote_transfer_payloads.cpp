// Reads arbitrary bytes as one of the file exchange's payloads, chosen by the
// first byte: a binary chunk, a transfer request, a status report or a
// manifest (JSON), or a relative path.
//
// A chunk that decodes encodes back to the same bytes; one that does not is
// refused only for its size. A JSON payload that does not read fails only
// with the malformed message error; one that reads writes, reads back equal
// and hashes alike. A manifest that passes its check has only paths that
// resolve beneath their folder. A safe path resolves to the folder, a slash
// and the path itself; any other is refused naming it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "json_round_trip.hpp"

#include "pollwick/core/json.hpp"
#include "pollwick/remote_wire/frame.hpp"
#include "pollwick/remote_wire/json_payload.hpp"
#include "pollwick/remote_wire/transfer_chunk.hpp"
#include "pollwick/remote_wire/transfer_error.hpp"
#include "pollwick/remote_wire/transfer_manifest.hpp"
#include "pollwick/remote_wire/transfer_messages.hpp"
#include "pollwick/remote_wire/transfer_path.hpp"

namespace {

using namespace pollwick;

const std::filesystem::path base = "/srv/pollwick/inbox";

void checkChunk(ByteSpan payload) {
  TransferChunk chunk;
  try {
    chunk = TransferChunk::decode(payload);
  } catch (const MessageFailure& f) {
    const bool shortOne = payload.size() < TransferChunk::headerSize && f.error == MessageError::malformed("chunk header");
    const bool longOne =
        payload.size() > TransferChunk::maxPayload && f.error == MessageError::malformed("chunk too large");
    if (!shortOne && !longOne) std::abort();
    return;
  }
  const Bytes again = chunk.encoded();
  if (!std::equal(again.begin(), again.end(), payload.begin(), payload.end())) std::abort();
}

void checkPath(std::string_view path) {
  const bool safe = TransferPath::isSafe(path);
  try {
    const std::filesystem::path where = TransferPath::resolve(path, base);
    if (!safe) std::abort();
    if (where.native() != base.native() + "/" + std::string(path)) std::abort();
    if (!TransferPath::isBeneath(where, base)) std::abort();
  } catch (const TransferFailure& f) {
    if (safe || !(f.error == TransferError::unsafePath(std::string(path)))) std::abort();
  }
}

template <class R>
bool readsBack(ByteSpan payload, R& record) {
  try {
    record = fromJSONPayload<R>(payload);
  } catch (const MessageFailure& f) {
    if (!(f.error == MessageError::malformed(std::string(malformedJSONDetail)))) std::abort();
    return false;
  }
  const Bytes written = jsonPayload(record);
  const R again = fromJSONPayload<R>(written);
  if (!(again == record) || hashValue(again) != hashValue(record)) std::abort();
  if (!(jsonPayload(again) == written)) std::abort();

  json::Value value;
  try {
    value = json::parse(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  } catch (const json::JSONFailure&) {
    return true;
  }
  fuzzing::roundTrip<R>(
      value, [](const json::In& in) { return R::readJSON(in); },
      [](const R& r) {
        json::ValueBuilder builder;
        r.writeJSON(builder);
        return builder.take();
      });
  return true;
}

void checkManifest(const TransferManifest& manifest) {
  (void)manifest.totalBytes();
  try {
    manifest.validate(TransferLimits::standard.maxDownloadBytes, TransferLimits::standard);
  } catch (const TransferFailure&) {
    return;
  }
  for (const TransferFile& f : manifest.files) {
    checkPath(f.path);
    if (!TransferPath::isSafe(f.path) || f.byteCount < 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ByteSpan payload(data + 1, size - 1);
  switch (data[0] % 5) {
    case 0: checkChunk(payload); break;
    case 1: {
      TransferRequest request;
      if (readsBack(payload, request)) {
        if (const auto* upload = std::get_if<TransferAction::Upload>(&request.action.value)) {
          checkManifest(upload->manifest);
        }
        (void)request.action.requiredPermission();
      }
      break;
    }
    case 2: {
      TransferStatus status;
      if (readsBack(payload, status)) {
        if (const auto* m = std::get_if<TransferPhase::Manifest>(&status.phase.value)) checkManifest(m->manifest);
      }
      break;
    }
    case 3: {
      TransferManifest manifest;
      if (readsBack(payload, manifest)) checkManifest(manifest);
      break;
    }
    default:
      checkPath(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
      break;
  }
  return 0;
}
