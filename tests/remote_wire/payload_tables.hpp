#pragma once

// The checks every JSON payload goes through: its golden text both ways, and
// two tables: payloads that must not read (each fails with "Malformed
// message: JSONError", naming nothing of the payload) and odd payloads that
// read, with the text the record writes back.

#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "pollwick/remote_wire/json_payload.hpp"

namespace pollwick::remote_wire_testing {

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Reads a payload as one record and writes it again.
using Reader = std::function<std::string(const Bytes&)>;
template <class R>
Reader reader() {
  return [](const Bytes& payload) { return textOf(jsonPayload(fromJSONPayload<R>(payload))); };
}

// `value` writes exactly `text`, and `text` reads as `value` with its hash.
template <class R>
void expectGolden(const R& value, const std::string& text) {
  EXPECT_EQ(textOf(jsonPayload(value)), text);
  try {
    const R read = fromJSONPayload<R>(bytesOf(text));
    EXPECT_TRUE(read == value) << text;
    EXPECT_EQ(hashValue(read), hashValue(value));
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what() << " reading " << text;
  }
}

struct MalformedCase {
  std::string name;
  Reader read;
  std::string payload;
};

inline void expectMalformed(const std::vector<MalformedCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const std::string written = c.read(bytesOf(c.payload));
      ADD_FAILURE() << "read and wrote " << written;
    } catch (const MessageFailure& f) {
      EXPECT_EQ(f.error, MessageError::malformed("JSONError"));
      EXPECT_STREQ(f.what(), "Malformed message: JSONError");
    }
  }
}

struct AcceptedCase {
  std::string name;
  Reader read;
  std::string payload;
  std::string written;
};

inline void expectAccepted(const std::vector<AcceptedCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      EXPECT_EQ(c.read(bytesOf(c.payload)), c.written);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

}  // namespace pollwick::remote_wire_testing
