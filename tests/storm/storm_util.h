// Shared by the key-storm and damaged-file tests: a scratch folder, the whole tree of a
// file read through the engine alone, and the same tree as a model holds it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "model/model.h"
#include "temp_dir.h"
#include "text/quote.h"
#include "vorn/vorn.h"

namespace storm {

using ::testutil::TempDir;

// Every bucket (no value) and pair (its value) by path.
using Tree = std::map<Path, std::optional<std::string>>;

// The file's tree by ForEach from the top, top-level pairs included. The error is the
// first one the walk met.
inline vorn::Error readFileTree(vorn::DB& db, Tree& out) {
    std::function<vorn::Error(vorn::Bucket&, Path&)> walk = [&](vorn::Bucket& b, Path& p) {
        return b.ForEach([&](vorn::Bytes k, vorn::Bytes v) {
            p.push_back(k.str());
            vorn::Error e;
            if (v.isNull()) {
                out[p] = std::nullopt;
                vorn::Bucket* sub = b.SubBucket(k.view());
                if (sub == nullptr) {
                    e = vorn::errorf("a nested bucket that cannot be opened");
                } else {
                    e = walk(*sub, p);
                }
            } else {
                out[p] = v.str();
            }
            p.pop_back();
            return e;
        });
    };
    return db.View([&](vorn::Tx& tx) {
        return tx.ForEach([&](vorn::Bytes name, vorn::Bucket* b) {
            Path p{name.str()};
            if (b == nullptr) {
                out[p] = tx.Get(name.view()).str();
                return vorn::Error();
            }
            out[p] = std::nullopt;
            return walk(*b, p);
        });
    });
}

inline void modelBucketTree(const VornBucket& b, Path& p, Tree& out) {
    p.push_back(b.name);
    out[p] = std::nullopt;
    for (const VornBucket& sub : b.buckets) modelBucketTree(sub, p, out);
    for (const VornPair& pair : b.pairs) {
        p.emplace_back(pair.key);
        out[p] = pair.val;
        p.pop_back();
    }
    p.pop_back();
}

inline Tree modelTree(const VornDB& m) {
    Tree out;
    Path p;
    for (const VornBucket& b : m.buckets) modelBucketTree(b, p, out);
    return out;
}

// Check() of a read-only transaction, its violations joined.
inline std::string checkFile(vorn::DB& db) {
    std::string out;
    vorn::Error e = db.View([&](vorn::Tx& tx) {
        for (const vorn::Error& v : tx.Check()) out += std::string(v.message()) + "\n";
        return vorn::Error();
    });
    if (e) out += "view: " + std::string(e.message()) + "\n";
    return out;
}

// The first path where two trees differ, printable; empty when they are equal.
inline std::string firstDifference(const Tree& want, const Tree& got) {
    auto show = [](const Path& p) {
        std::string s;
        for (const std::string& n : p) s += '/' + text::quote(n, text::QuoteRule::Ascii);
        return s;
    };
    for (const auto& [p, v] : want) {
        auto it = got.find(p);
        if (it == got.end()) return "missing " + show(p);
        if (it->second != v) return "different " + show(p);
    }
    for (const auto& [p, v] : got) {
        if (!want.count(p)) return "extra " + show(p);
    }
    return {};
}

}  // namespace storm
