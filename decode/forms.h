// The single forms behind decode.h, one file each.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "decode/decode.h"

namespace decode::detail {

// Structured forms: the text of one whole value, or none. Notes gather what was left out.
std::optional<std::string> msgpackText(std::string_view b, const Limits& l,
                                       std::vector<std::string>& notes);
std::optional<std::string> cborText(std::string_view b, const Limits& l,
                                    std::vector<std::string>& notes);
std::optional<std::string> protobufText(std::string_view b, const Limits& l,
                                        std::vector<std::string>& notes);
// JSON cut short: an object or array laid out as far as the bytes go; none when they are
// whole (that is the strict form's) or not the start of a JSON document.
std::optional<std::string> jsonPrefixText(std::string_view b, const Limits& l,
                                          std::vector<std::string>& notes);
// Whether the bytes are one whole message, without laying it out.
bool protobufParses(std::string_view b);

// Compressed forms: the decompressed bytes, cut at the limit (with a note), or none when
// the bytes are not one whole stream of that form.
std::optional<std::string> gunzip(std::string_view b, size_t cap, std::vector<std::string>& notes,
                                  const std::atomic<bool>* cancel = nullptr);
std::optional<std::string> unzlib(std::string_view b, size_t cap, std::vector<std::string>& notes,
                                  const std::atomic<bool>* cancel = nullptr);
std::optional<std::string> unzstd(std::string_view b, size_t cap, std::vector<std::string>& notes,
                                  const std::atomic<bool>* cancel = nullptr);
std::optional<std::string> unlz4(std::string_view b, size_t cap, std::vector<std::string>& notes,
                                 const std::atomic<bool>* cancel = nullptr);
std::optional<std::string> unsnappy(std::string_view b, size_t cap, std::vector<std::string>& notes,
                                    const std::atomic<bool>* cancel = nullptr);
inline bool cancelled(const std::atomic<bool>* c) {
    return c != nullptr && c->load(std::memory_order_relaxed);
}
// "64 MiB", "256 KiB", "1000 bytes".
std::string sizeText(size_t n);
// The note a decompression cut at cap bytes leaves: "output cut at 64 MiB".
std::string cutNote(size_t cap);

// Numbers: 1, 2, 4 or 8 bytes; 8 bytes that are a plausible Unix time; 16 bytes.
std::optional<std::string> integerText(std::string_view b);
std::optional<std::string> timeText(std::string_view b);
std::optional<std::string> uuidText(std::string_view b);
// Whether a UUID's version and variant bits are set as generators set them.
bool plausibleUuid(std::string_view b);

uint64_t bigEndian(std::string_view b);
uint64_t littleEndian(std::string_view b);
// The time v is in the first unit (seconds, milliseconds, ...) that puts it between 1990
// and 2100: "2023-11-14T22:13:20.123Z" and the unit's name.
std::optional<std::pair<std::string, const char*>> asTimeParts(uint64_t v);

// Offset, sixteen bytes, their ASCII; at most maxText bytes of text.
std::string hexDump(std::string_view b, size_t maxText);

}  // namespace decode::detail
