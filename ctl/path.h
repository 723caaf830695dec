// Paths given on the command line: one argument per name, bucket names then a key.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vorn/vorn.h"

namespace vornctl {

using Names = std::vector<std::string>;

// The names as bytes: as given, or decoded from hexadecimal. None when a name is not
// valid hexadecimal.
std::optional<Names> decodeNames(std::span<const std::string> args, bool hex);

// A name for messages and listings: escaped as in JSON strings, bytes that are not UTF-8
// as \xNN (control bytes and quotes cannot garble a terminal or a line), or hexadecimal;
// the empty name as "".
std::string showName(std::string_view name, bool hex);
// A file name for messages: control characters and bytes that are not UTF-8 escaped.
std::string showFile(std::string_view path);
// The names shown and joined with "/".
std::string showPath(std::span<const std::string> names, bool hex);

// Bytes of a message kept whole; a longer one is cut.
constexpr size_t kMessageLimit = 1000;
// text, or its first and last bytes (cut at characters) with "…(20,012 more bytes)"
// between them for what was left out: one line a person can still read, whatever path a
// message names, that still ends in the cause.
std::string shortened(std::string_view text, size_t limit = kMessageLimit);

struct BucketWalk {
    vorn::Bucket* bucket = nullptr;  // the bucket the names lead to; null on error
    std::string error;               // what went wrong, naming the path
    bool missing = false;            // a bucket on the way does not exist (not damage)
};

// Follows names as nested buckets from the top level. With create, missing buckets are
// made (the transaction must be writable). A name that holds a pair, not a bucket, is
// an error; so is an empty list.
BucketWalk walkBuckets(vorn::Tx& tx, std::span<const std::string> names, bool create, bool hex);

}  // namespace vornctl
