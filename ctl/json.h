// The JSON form of a bucket tree: writing it, and reading it back from untrusted input.
//
// Written form: {"key":"value",...,"nested":{...}} without whitespace, always valid UTF-8.
// A name or value that is valid UTF-8 and does not start with a NUL byte is text: `"` is
// written as \", `\` as \\, bytes below 0x20 as \n, \r, \t, \b, \f or \u00XX, DEL
// and U+0080..U+009F as \u007f..\u009f, every other character as it is. Any other name or
// value is a binary string: the character U+0000 followed by the lower-case hexadecimal of
// its bytes ("\u0000ff00" is the two bytes ff 00). A text never starts with U+0000, so
// the two cannot be confused, and neither is an object (a bucket). In the hex form every
// key and value is the lower-case hexadecimal of its bytes instead.
//
// Reading: the document is one object whose members are strings (pairs) or objects
// (buckets); numbers, arrays, true, false and null are refused. In strings, \uXXXX gives
// the code point's UTF-8 bytes (surrogate pairs combined; a lone surrogate is refused),
// raw bytes from 0x20 on are taken as they are, raw control bytes are refused; a string
// that starts with U+0000 must be hexadecimal after it and gives those bytes. Nesting is
// bounded by kMaxJsonDepth.
//
// Reading any JSON (load --any): numbers, true, false, null and arrays are taken too and
// handed over as their text exactly as written; objects and strings are read as above.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/hex.h"
#include "vorn/limits.h"

namespace vornctl {

// Object levels a document may have, the outermost (the file's root) included: as deep
// as the engine lets buckets nest.
constexpr size_t kMaxJsonDepth = vorn::MaxBucketNesting + 1;

// Appends the body of the JSON string for s (without the quotes), s taken as text: the
// caller has made sure it is valid UTF-8 (others are written as binary strings).
void appendEscaped(std::string& out, std::string_view s);
// Whether s is valid UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool validUtf8(std::string_view s);
// Appends s for a person to read on a terminal: as appendEscaped, but a byte that is not
// part of valid UTF-8 is written as \xNN, so no control sequence and no broken character
// reaches the screen. With quotes false, `"` and `\` are left as they are (file names).
void appendShown(std::string& out, std::string_view s, bool quotes = true);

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
    // Reading any JSON: a value that is neither a string nor an object, as written.
    virtual std::string other(std::string_view key, std::string text) {
        return pair(key, std::move(text));
    }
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
// With hex, keys and values are decoded from hexadecimal; with any, values of every kind
// are taken (JsonSink::other). Stops at the first fault.
std::optional<JsonError> readJson(std::string_view input, JsonSink& sink, bool hex,
                                  bool any = false);
// The same from a stream, read in blocks: memory holds the member being read, not the
// document. A read error is reported as "reading: " and the system's text.
std::optional<JsonError> readJson(std::FILE* input, JsonSink& sink, bool hex, bool any = false);
// One JSON value of any kind (a line of JSON Lines), checked; an object's members are fed
// to sink as with any, another value is only checked.
std::optional<JsonError> readJsonValue(std::string_view input, JsonSink& sink);

}  // namespace vornctl
