// Tab completion of a name of a go-to path: the names of one bucket that start with what
// is typed, found by two seeks whatever the bucket's size.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "model/paths.h"  // typedName, the spelling a completion is written in
#include "vorn/vorn.h"

struct Completion {
    // The longest text that every name starting with the prefix starts with (the prefix
    // itself when they part at once); meaningful only when names is not empty.
    std::string common;
    // The first names starting with the prefix, in key order, up to the limit asked for.
    std::vector<std::string> names;
    bool more = false;  // more names start with the prefix than are listed
    vorn::Error err;    // the bucket is missing, or a page on the way is damaged
};

// The names of the bucket at path (the top level when empty) that start with prefix.
// Two seeks find the first and the last such name (every name between them shares what
// those two share); then up to listLimit names are read from the first.
Completion completeName(vorn::DB& db, const Path& bucket, std::string_view prefix,
                        size_t listLimit);
