#pragma once

// The JSON keys of the capture document, shared by its writer and reader.

#include <string_view>

namespace pollwick::capture_document_keys {

// In byte order.
inline constexpr std::string_view createdAt = "createdAt";
inline constexpr std::string_view devices = "devices";
inline constexpr std::string_view droppedCount = "droppedCount";
inline constexpr std::string_view events = "events";
inline constexpr std::string_view format = "format";
inline constexpr std::string_view formatVersion = "formatVersion";
inline constexpr std::string_view generator = "generator";
inline constexpr std::string_view id = "id";
inline constexpr std::string_view markers = "markers";
inline constexpr std::string_view name = "name";
inline constexpr std::string_view notes = "notes";
inline constexpr std::string_view role = "role";
inline constexpr std::string_view sources = "sources";

}  // namespace pollwick::capture_document_keys
