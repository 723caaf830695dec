// Byte counts for people: 0 B, 512 B, 4.0 KiB, 134 MiB, 6.9 GiB.
#pragma once

#include <cstdint>
#include <string>

namespace text {

// Bytes below 1024 as they are; larger counts in binary units (KiB, MiB, GiB, TiB, PiB,
// EiB), one decimal below 10 units and none above, rounded to nearest.
std::string humanBytes(uint64_t n);

}  // namespace text
