// The JSON form of a bucket tree: writing it, and reading it back from untrusted input.
//
// Written form: {"key":"value",...,"nested":{...}} without whitespace. In a string, `"`
// is written as \", `\` as \\, bytes below 0x20 as \n, \r, \t, \b, \f or \u00XX, and
// every other byte as it is (so non-UTF-8 bytes pass through unchanged). In the hex
// form every key and value is the lower-case hexadecimal of its bytes instead.
//
// Reading: the document is one object whose members are strings (pairs) or objects
// (buckets); numbers, arrays, true, false and null are refused. In strings, \uXXXX
// below 0x100 gives that one byte (the written form's \u00XX comes back as it was),
// code points from 0x100 on give their UTF-8 bytes (surrogate pairs combined; a lone
// surrogate is refused), raw bytes from 0x20 on are taken as they are, raw control
// bytes are refused. Nesting is bounded by kMaxJsonDepth.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/hex.h"
#include "text/json.h"
#include "vorn/limits.h"

namespace vornctl {

// Object levels a document may have, the outermost (the file's root) included: as deep
// as the engine lets buckets nest.
constexpr size_t kMaxJsonDepth = vorn::MaxBucketNesting + 1;

// The written form's escaping and the hex form are the shared ones.
using text::appendJSONEscaped;
using text::hexDecode;
using text::hexEncode;

// Writes one object tree, in either form, in pieces through `emit`.
class JsonWriter {
  public:
    JsonWriter(bool hex, std::function<void(std::string_view)> emit);
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    void beginObject();                      // the outermost object
    void beginObject(std::string_view key);  // a nested object as a member
    void endObject();
    void pair(std::string_view key, std::string_view value);
    // Hands the rest of the text to `emit`.
    void finish();

  private:
    void member(std::string_view key);
    void string(std::string_view s);
    void maybeFlush();

    bool hex_;
    std::function<void(std::string_view)> emit_;
    std::string buf_;
    std::vector<bool> first_;  // per open object: no member written yet
};

// Receives the members of a document as the reader meets them. The outermost object
// itself is not reported. A non-empty return is an error that stops the reading.
class JsonSink {
  public:
    virtual ~JsonSink() = default;
    virtual std::string beginObject(std::string_view key) = 0;
    virtual std::string endObject() = 0;
    // The value is handed over; the sink may keep it.
    virtual std::string pair(std::string_view key, std::string value) = 0;
};

struct JsonError {
    std::string message;
    size_t offset = 0;  // byte offset of the fault in the input
    size_t line = 1;    // 1-based
    size_t column = 1;  // 1-based, in bytes
    // "line L, column C: message"
    std::string text() const;
};

// Reads one object from input (whitespace around it allowed) and feeds it to sink.
// With hex, keys and values are decoded from hexadecimal. Stops at the first fault.
std::optional<JsonError> readJson(std::string_view input, JsonSink& sink, bool hex);

}  // namespace vornctl
