// Reads arbitrary bytes as an annotation file. A set that reads must have no
// problems, label and summarise every annotation, write, and read back equal
// with the same hash; nothing may crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "pollwick/capture/transfer_event.hpp"
#include "pollwick/core/json.hpp"
#include "pollwick/projects/annotation_set.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pollwick;
  AnnotationSet set;
  try {
    set = AnnotationSet::decode(ByteSpan(data, size));
  } catch (const AnnotationFileFailure& failure) {
    (void)failure.error.message();
    return 0;
  } catch (const json::JSONFailure& failure) {
    (void)failure.error.message();
    return 0;
  }

  if (!set.problems().empty()) std::abort();
  for (const Annotation& a : set.annotations) {
    (void)a.target.label();
    if (a.content.drawing) (void)a.content.drawing->summary.summaryText();
    if (!a.validate().empty()) std::abort();
    (void)a.matchesBytes("00");
  }
  (void)set.annotationsOnTransfer(UUID{}, 0);
  (void)set.annotationsInCapture(UUID{}, AnnotationSet::TimeWindow{0, 1}, std::span<const TransferEvent>());

  // Everything read writes (numbers read are finite), and reads back as the
  // same set: every field is kept exactly as written.
  const Bytes written = set.encoded();
  const AnnotationSet again = AnnotationSet::decode(written);
  if (!(again == set)) std::abort();
  if (hashValue(again) != hashValue(set)) std::abort();
  if (again.encoded() != written) std::abort();
  return 0;
}
