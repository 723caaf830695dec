// Helpers shared by the engine's randomized, fault, damage and concurrency tests: an
// in-memory model of a tree and reading a whole tree through the public surface. File
// images are built and read with image_builder.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "temp_dir.h"
#include "text/quote.h"
#include "vorn/vorn.h"

namespace vorn::testutil {

using ::testutil::TempDir;

// The expected contents of a bucket. Keys of pairs and of nested buckets share one key
// space, as in the file.
struct MBucket {
    std::map<std::string, std::string> pairs;
    std::map<std::string, MBucket> subs;

    bool has(const std::string& k) const { return pairs.count(k) != 0 || subs.count(k) != 0; }
    friend bool operator==(const MBucket& a, const MBucket& b) {
        return a.pairs == b.pairs && a.subs == b.subs;
    }
};

// s quoted for a failure message, cut after max bytes.
inline std::string printable(std::string_view s, size_t max = 40) {
    std::string out = text::quote(s.substr(0, max), text::QuoteRule::Ascii);
    if (s.size() > max) out += "...(" + std::to_string(s.size()) + " bytes)";
    return out;
}

// The first difference between two trees, "" when they are equal.
inline std::string firstDifference(const MBucket& want, const MBucket& got,
                                   const std::string& where = "") {
    for (const auto& [k, v] : want.pairs) {
        auto it = got.pairs.find(k);
        if (it == got.pairs.end()) {
            return where + "/" + printable(k) +
                   (got.subs.count(k) ? ": a bucket, want a pair" : ": pair missing");
        }
        if (it->second != v) {
            return where + "/" + printable(k) + ": value " + printable(it->second) + ", want " +
                   printable(v);
        }
    }
    for (const auto& [k, v] : got.pairs) {
        if (want.pairs.count(k) == 0) return where + "/" + printable(k) + ": unexpected pair";
    }
    for (const auto& [k, sub] : want.subs) {
        auto it = got.subs.find(k);
        if (it == got.subs.end()) return where + "/" + printable(k) + ": bucket missing";
        auto d = firstDifference(sub, it->second, where + "/" + printable(k));
        if (!d.empty()) return d;
    }
    for (const auto& [k, sub] : got.subs) {
        if (want.subs.count(k) == 0) return where + "/" + printable(k) + ": unexpected bucket";
    }
    return "";
}

// A canonical text of a tree, for comparing trees across processes.
inline void serialize(const MBucket& b, std::string& out) {
    auto put = [&out](std::string_view s) {
        out += std::to_string(s.size());
        out += ':';
        out += s;
    };
    out += 'P' + std::to_string(b.pairs.size()) + ';';
    for (const auto& [k, v] : b.pairs) {
        put(k);
        put(v);
    }
    out += 'B' + std::to_string(b.subs.size()) + ';';
    for (const auto& [k, sub] : b.subs) {
        put(k);
        serialize(sub, out);
    }
}
inline std::string serialize(const MBucket& b) {
    std::string out;
    serialize(b, out);
    return out;
}

// Reads a bucket and everything under it with ForEach; the first error stops the walk.
inline Error readBucket(vorn::Bucket& b, MBucket& out, int depth = 0) {
    if (depth > 64) return errorf("tree deeper than 64 levels");
    return b.ForEach([&](Bytes k, Bytes v) -> Error {
        if (k.isNull() || k.empty()) return errorf("ForEach gave an absent or empty key");
        std::string key = k.str();
        if (out.has(key)) return errorf("ForEach gave the key %s twice", printable(key).c_str());
        if (v.isNull()) {
            vorn::Bucket* sub = b.SubBucket(key);
            if (sub == nullptr) {
                return errorf("ForEach reported %s as a bucket but SubBucket gives none",
                              printable(key).c_str());
            }
            return readBucket(*sub, out.subs[key], depth + 1);
        }
        out.pairs[key] = v.str();
        return Error();
    });
}

// Reads the whole tree of a transaction: top-level buckets and any plain top-level pairs.
inline Error readTree(Tx& tx, MBucket& out) {
    Error err = tx.ForEach([&](Bytes name, vorn::Bucket* b) -> Error {
        std::string key = name.str();
        if (b == nullptr) {
            // A plain pair at the top level cannot be made through the surface.
            out.pairs[key] = "<top-level pair>";
            return Error();
        }
        return readBucket(*b, out.subs[key]);
    });
    if (!err && tx.Err()) return tx.Err();
    return err;
}

inline std::string joinErrors(const std::vector<Error>& errs) {
    std::string s;
    for (const auto& e : errs) {
        s += std::string(e.message());
        s += '\n';
    }
    return s;
}

}  // namespace vorn::testutil
