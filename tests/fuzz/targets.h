// The fuzz targets, shared by the libFuzzer programs (entry/) and the corpus replay test.
// Each takes one input and returns 0; a broken rule aborts with a message on stderr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// The bytes as a database file: open, load the model, walk every bucket with ForEach and
// cursors, run the consistency check.
int openRead(const uint8_t* data, size_t size);
// As openRead, then one writable transaction (a put, a bucket create, a delete), commit,
// and read again. A file that read and checked cleanly must take the commit and still
// check cleanly with the put in place.
int openWrite(const uint8_t* data, size_t size);
// The bytes as a file, inspected as check does and read by the engine: a file that
// check passes must open at its newest state and read whole, the same forwards and
// backwards, with the counts check gave.
int checkRead(const uint8_t* data, size_t size);
// The bytes as a document for the JSON reader, in both forms; what it accepts must
// come back the same after writing it out and reading it again.
int json(const uint8_t* data, size_t size);
// The bytes as vornview's arguments (split at NUL bytes): the command-line parser, the
// duration parser with its round trip through formatDuration, and text::quote.
int commandLine(const uint8_t* data, size_t size);

// The bytes as a value, through one decoder (decode/): what it accepts it lays out
// within the limits, with no control byte in a structured form's text.
int decodeMsgpack(const uint8_t* data, size_t size);
int decodeCbor(const uint8_t* data, size_t size);
int decodeProtobuf(const uint8_t* data, size_t size);
int decodeGzip(const uint8_t* data, size_t size);
int decodeZlib(const uint8_t* data, size_t size);
int decodeZstd(const uint8_t* data, size_t size);
int decodeLz4(const uint8_t* data, size_t size);
int decodeSnappy(const uint8_t* data, size_t size);
int decodeNumbers(const uint8_t* data, size_t size);
// The default form of any value: it decodes again by its name, and t's list starts there.
int decodeAny(const uint8_t* data, size_t size);
// The bytes as a decoder config file, and as a path pattern with names.
int decodeConfig(const uint8_t* data, size_t size);

struct Target {
    const char* name;  // the corpus folder's name
    int (*fn)(const uint8_t*, size_t);
};
const std::vector<Target>& targets();

// Seed inputs for a target, generated: valid small files, documents, argument lists.
std::vector<std::string> seeds(const std::string& target);

}  // namespace fuzz
