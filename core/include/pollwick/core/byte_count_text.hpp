#pragma once

// Counts written for people, the same in every locale.

#include <cstdint>
#include <string>
#include <string_view>

namespace pollwick {

// A byte count or rate in binary units, as the timelines label it: from
// 1,048,576 "<x / 1048576> MB" with two decimals, from 1024 "<x / 1024> KB"
// with one, else "<x> B" with none. 2048 → "2.0 KB", 3,145,728 → "3.00 MB".
std::string byteCountText(double bytes);

// A byte count for people, in decimal units (1 KB = 1000 bytes) and the same
// in every locale: below 1000 "<n> bytes" ("1 byte" and "-1 byte" for one);
// then KB with no decimals, MB with one, GB, TB, PB and EB with two, rounded
// half up, trailing zeros of the fraction dropped, a value that rounds up to
// 1000 of a unit written in the next one. The unit follows the magnitude; a
// negative count carries its sign. 536,870,913 → "536.9 MB", 1,073,741,825 →
// "1.07 GB", 1,500 → "2 KB".
std::string decimalByteCountText(std::int64_t bytes);

// A count with its noun in English number: "<n> <singular>" for 1 and -1,
// "<n> <plural>" otherwise ("1 item", "0 items", "2 items"). Every count the
// program words for people goes through it.
std::string countedText(std::int64_t count, std::string_view singular, std::string_view plural);

}  // namespace pollwick
