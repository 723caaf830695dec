// get --decode and dump --decode: values as decoded text, for people, with the decoders of
// vornview and its config file.
#include <deque>

#include "ctl/common.h"
#include "ctl/json.h"
#include "decode/apply.h"

namespace vornctl {

namespace {

using vorn::Bytes;
using vorn::Error;

// The config file's rules; a file that cannot be used is named and left out.
std::vector<decode::Rule> configRules() {
    const auto path = decode::configPath();
    decode::Config cfg = decode::loadConfig(path);
    if (!cfg.error.empty()) {
        std::fprintf(stderr, "vornctl: %s (the config file is not used)\n",
                     showFile(cfg.error).c_str());
    }
    return std::move(cfg.rules);
}

decode::Decoded decodeValue(const Names& path, std::string_view v,
                            const std::vector<decode::Rule>& rules) {
    decode::Applied a = decode::applyRules(path, v, rules);
    if (!a.needsCommand) return std::move(a.decoded);
    const decode::Rule& r = *a.rule;
    return decode::fromCommand(r, decode::runCommand(r.command, std::string(v), r.timeout),
                               std::move(a.decoded));
}

// "fruit/apple (zstd → MessagePack; output cut at 64 MiB)", the text, a blank line.
void writeBlock(Output& out, const Names& path, const decode::Decoded& d) {
    std::string head = showPath(path, false) + " (" + d.title();
    for (const std::string& n : d.notes) head += "; " + n;
    out.write(head + ")\n");
    out.write(d.text);
    out.write(d.text.empty() ? "\n" : "\n\n");
}

}  // namespace

std::string cmdGetDecoded(Context& c, const Names& names, std::string_view value) {
    decode::Decoded d;
    if (c.args.decodeForm) {
        const decode::Form f = *decode::formNamed(*c.args.decodeForm);
        auto got = decode::decodeAs(f, value);
        if (!got) return "the value is not " + std::string(decode::displayName(f));
        d = std::move(*got);
    } else {
        d = decodeValue(names, value, configRules());
    }
    for (const std::string& n : d.notes) std::fprintf(stderr, "vornctl: %s\n", n.c_str());
    Output out(c.out);
    out.write(d.text);
    out.write("\n");
    return out.finish();
}

std::string cmdDumpDecoded(Context& c) {
    const std::vector<decode::Rule> rules = configRules();
    Output out(c.out);
    Error err = c.db->View([&](vorn::Tx& tx) -> Error {
        // The levels being walked, on a stack of their own; the root has no bucket.
        struct Level {
            vorn::Bucket* b;
            vorn::Cursor c;
            bool started;
            size_t depth;  // names on the path above this level's keys
        };
        Names path = c.operands;
        std::deque<Level> levels;
        if (path.empty()) {
            levels.push_back(Level{nullptr, tx.Cursor(), false, 0});
        } else {
            vorn::Bucket* parent = nullptr;
            if (path.size() > 1) {
                BucketWalk pw = walk(c, tx, allBut(path, 1), false);
                if (!pw.bucket) return Error::make(pw.error);
                parent = pw.bucket;
            }
            const std::string& last = path.back();
            vorn::Bucket* b = parent ? parent->SubBucket(last) : tx.Bucket(last);
            if (b == nullptr) {
                Bytes v = parent ? parent->Get(last) : tx.Get(last);
                if (v.isNull()) return notFound(c, tx, "not found: " + showPath(path, false));
                writeBlock(out, path, decodeValue(path, v.view(), rules));
                return firstError({}, tx);
            }
            levels.push_back(Level{b, b->Cursor(), false, path.size()});
        }
        const size_t base = path.size();
        while (!levels.empty()) {
            Level& l = levels.back();
            auto [k, v] = l.started ? l.c.Next() : l.c.First();
            l.started = true;
            path.resize(l.depth);
            if (k.isNull()) {
                if (Error e = l.c.Err()) return e;
                levels.pop_back();
                continue;
            }
            path.push_back(k.str());
            if (!v.isNull()) {
                writeBlock(out, path, decodeValue(path, v.view(), rules));
                continue;
            }
            // A damaged file can make a bucket its own ancestor; the bound stops the walk.
            if (path.size() - base > kMaxJsonDepth) {
                return Error::make("buckets nested deeper than " + std::to_string(kMaxJsonDepth) +
                                   " levels");
            }
            vorn::Bucket* sub = l.b ? l.b->SubBucket(k.view()) : tx.Bucket(k.view());
            if (!sub) return Error::make("bucket " + showPath(path, false) + " unreadable");
            levels.push_back(Level{sub, sub->Cursor(), false, path.size()});
        }
        return firstError({}, tx);
    });
    if (err) return message(err);
    return out.finish();
}

}  // namespace vornctl
