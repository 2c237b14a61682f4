#pragma once

// JSON form of Observed<T>: the value itself, or the text "unavailable" or
// "notSupported". Include from .cpp files only (pulls in nlohmann/json.hpp).

#include "pollwick/core/json_impl.hpp"

#include "pollwick/core/json.hpp"
#include "pollwick/core/json_writer.hpp"
#include "pollwick/core/observed.hpp"

namespace pollwick::json {

inline constexpr std::string_view unavailableText = "unavailable";
inline constexpr std::string_view notSupportedText = "notSupported";

// `write` turns a carried T into its JSON value.
template <class T, class Write>
Value writeObserved(const Observed<T>& observed, Write&& write) {
  switch (observed.kind()) {
    case Observed<T>::Case::value: return std::forward<Write>(write)(observed.value());
    case Observed<T>::Case::unavailable: return Value(std::string(unavailableText));
    case Observed<T>::Case::notSupported: return Value(std::string(notSupportedText));
  }
  return Value(std::string(unavailableText));
}

// The same to a streaming writer: `write(writer, value)` writes a carried T.
template <class T, class Write>
void writeObserved(Writer& writer, const Observed<T>& observed, Write&& write) {
  switch (observed.kind()) {
    case Observed<T>::Case::value: std::forward<Write>(write)(writer, observed.value()); return;
    case Observed<T>::Case::unavailable: writer.string(unavailableText); return;
    case Observed<T>::Case::notSupported: writer.string(notSupportedText); return;
  }
}
template <std::integral T>
void writeObserved(Writer& writer, const Observed<T>& observed) {
  writeObserved(writer, observed, [](Writer& w, T v) { w.integer(v); });
}
inline void writeObserved(Writer& writer, const Observed<double>& observed) {
  writeObserved(writer, observed, [](Writer& w, double v) { w.number(v); });
}

// The two texts are tried first; anything else is read by `read` (a function
// of const In& giving T), whose failure is the one the caller receives. A
// text value equal to one of the two therefore reads back as the missing case.
template <class T, class Read>
Observed<T> readObserved(const In& in, Read&& read) {
  if (in.isString()) {
    const std::string_view text = in.stringView();
    if (text == unavailableText) return Observed<T>::unavailable();
    if (text == notSupportedText) return Observed<T>::notSupported();
  }
  return Observed<T>(std::forward<Read>(read)(in));
}

// Common cases.
template <std::integral T>
Value writeObserved(const Observed<T>& observed) {
  return writeObserved(observed, [](T v) { return Value(v); });
}
inline Value writeObserved(const Observed<double>& observed) {
  return writeObserved(observed, [](double v) { return Value(v); });
}
inline Value writeObserved(const Observed<std::string>& observed) {
  return writeObserved(observed, [](const std::string& v) { return Value(v); });
}
template <std::integral T>
Observed<T> readObservedInteger(const In& in) {
  return readObserved<T>(in, [](const In& v) { return v.integer<T>(); });
}
inline Observed<double> readObservedNumber(const In& in) {
  return readObserved<double>(in, [](const In& v) { return v.number(); });
}
inline Observed<std::string> readObservedString(const In& in) {
  return readObserved<std::string>(in, [](const In& v) { return v.string(); });
}

}  // namespace pollwick::json
