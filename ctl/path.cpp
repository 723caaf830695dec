/*
 * Handles names from the command line: decodes them, renders them for messages and follows them
 * through nested buckets. walkBuckets keeps the names as bytes for every lookup and uses showPath
 * only to word its errors. Nothing here prints; failures go back to the caller as an empty
 * optional or an error text.
 */
#include "ctl/path.h"

#include "ctl/json.h"

namespace vornctl {

std::optional<Names> decodeNames(std::span<const std::string> args, bool hex) {
    Names names;
    names.reserve(args.size());
    for (const std::string& a : args) {
        if (!hex) {
            names.push_back(a);
            continue;
        }
        auto bytes = hexDecode(a);
        // One bad name fails the whole list, so a caller never gets a path with a part left out.
        if (!bytes) return std::nullopt;
        names.push_back(std::move(*bytes));
    }
    return names;
}

std::string showName(std::string_view name, bool hex) {
    // An empty name (refused, but typed) must still show in a message.
    if (name.empty()) return "\"\"";
    if (hex) return hexEncode(name);
    std::string out;
    appendShown(out, name);
    return out;
}

std::string showFile(std::string_view path) {
    std::string out;
    appendShown(out, path, false);
    return out;
}

std::string showPath(std::span<const std::string> names, bool hex) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += '/';
        out += showName(names[i], hex);
    }
    return out;
}

std::string shortened(std::string_view text, size_t limit) {
    if (text.size() <= limit) return std::string(text);
    // The end says what went wrong (a path comes first): the middle goes.
    auto start = [&](size_t at) {
        // Steps back over UTF-8 continuation bytes (10xxxxxx) to the start of a character, so
        // neither cut splits one.
        while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            --at;
        return at;
    };
    // With limit 1000, a text of 21,012 ASCII bytes keeps its first 750 and last 250, and the
    // marker says 20,012. The marker itself comes on top of the limit.
    const size_t tail = limit / 4;
    const size_t head = start(limit - tail);
    const size_t back = start(text.size() - tail);
    std::string more = std::to_string(back - head);
    // Commas go in from the right, so the positions still to come do not shift.
    for (size_t i = more.size(); i > 3; i -= 3) more.insert(i - 3, ",");
    return std::string(text.substr(0, head)) + "\u2026(" + more + " more bytes)" +
           std::string(text.substr(back));
}

BucketWalk walkBuckets(vorn::Tx& tx, std::span<const std::string> names, bool create, bool hex) {
    BucketWalk w;
    if (names.empty()) {
        w.error = "no bucket named";
        return w;
    }
    vorn::Bucket* b = nullptr;
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        // Errors name the path only as far as the failing name: a/b when b is missing in a/b/c.
        auto upTo = names.subspan(0, i + 1);
        vorn::Bucket* next = b ? b->SubBucket(name) : tx.Bucket(name);
        if (!next) {
            // Checked before create is looked at, so a pair under the name is reported and no
            // bucket creation is tried over it.
            if (!(b ? b->Get(name) : tx.Get(name)).isNull()) {
                w.error = showPath(upTo, hex) + " is a pair, not a bucket";
                return w;
            }
            if (!create) {
                // In a damaged file the missing bucket is more likely the damage.
                vorn::Error damaged = tx.Err();
                w.error = damaged ? std::string(damaged.message())
                                  : "bucket not found: " + showPath(upTo, hex);
                w.missing = !damaged;
                return w;
            }
            // Buckets made for earlier names stay in the transaction if a later one fails; nothing
            // is undone here.
            auto made = b ? b->CreateBucket(name) : tx.CreateBucket(name);
            if (made.err) {
                w.error = showPath(upTo, hex) + ": " + std::string(made.err.message());
                return w;
            }
            next = made.value;
        }
        b = next;
    }
    w.bucket = b;
    return w;
}

}  // namespace vornctl
