// Feeds arbitrary text to the strict JSON reader: parsing, every typed read
// on every value and on the views of its members, the single-key form and the
// document header. Only JSONFailure may come out; a parsed value must survive
// a write and re-parse.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/json.hpp"

using pollwick::json::In;
using pollwick::json::JSONFailure;
using pollwick::json::Value;

namespace {

template <class F>
void attempt(F&& f) {
  try {
    f();
  } catch (const JSONFailure&) {
  }
}

void exercise(const In& in) {
  attempt([&] { in.int64(); });
  attempt([&] { in.uint64(); });
  attempt([&] { in.integer<std::uint8_t>(); });
  attempt([&] { in.integer<std::int16_t>(); });
  attempt([&] { in.number(); });
  attempt([&] { in.string(); });
  attempt([&] { in.boolean(); });
  attempt([&] { in.oneOfTexts({"out", "in"}); });
  attempt([&] { in.singleKey({"captured", "withheld", "unavailable"}); });
  attempt([&] { pollwick::json::checkHeader(in, "pollwick.capture", 1); });
  attempt([&] { in["format"].string(); });
  attempt([&] { (void)in.optional("formatVersion"); });
  attempt([&] { (void)in.keys(); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Value root;
  try {
    root = pollwick::json::parse(text);
  } catch (const JSONFailure&) {
    return 0;
  }

  // Walk every value without recursion; child views are rebuilt from the root
  // value at each step, so each In here is a root view.
  std::vector<const Value*> stack{&root};
  while (!stack.empty()) {
    const Value* v = stack.back();
    stack.pop_back();
    const In in(*v);
    exercise(in);
    // Child views name their key path from `in` when a read fails.
    if (v->is_array()) {
      for (std::size_t i = 0; i < v->size(); ++i) attempt([&] { exercise(in.at(i)); });
    }
    if (v->is_object()) {
      for (const std::string& key : in.keys()) attempt([&] { exercise(in[key]); });
    }
    if (v->is_structured()) {
      for (const auto& child : *v) stack.push_back(&child);
    }
  }

  // A parsed document has only finite numbers, so it can always be written,
  // and the text reads back as the same value.
  for (bool pretty : {false, true}) {
    for (bool slashes : {false, true}) {
      const std::string written = pollwick::json::write(root, {.pretty = pretty, .escapeSlashes = slashes});
      if (pollwick::json::parse(written) != root) __builtin_trap();
    }
  }
  return 0;
}
