// CBOR through libcbor's streaming decoder: one item head at a time, the open containers
// on a stack of our own, so depth costs no call depth. Tags show by number as in CBOR's
// diagnostic notation, 1(1700000000); byte strings in hex, h'0102'.
#include <cbor.h>

#include <cmath>
#include <cstdio>

#include "decode/forms.h"
#include "decode/layout.h"

namespace decode::detail {
namespace {

struct Open {
    enum Kind { Array, Map, Tag, Bytes, Chars } kind;
    uint64_t left;       // items still to come; UINT64_MAX until the break of an indefinite one
    std::string chunks;  // of an indefinite string
    uint64_t seen = 0;   // items of an indefinite container so far
};

constexpr uint64_t kIndefinite = UINT64_MAX;

class Reader {
  public:
    explicit Reader(Layout& l) : l_(l) {}

    // One whole item has been read: count it against the containers it completes.
    void done() {
        while (!stack_.empty()) {
            Open& o = stack_.back();
            if (o.left == kIndefinite) {
                ++o.seen;
                return;
            }
            if (--o.left > 0) return;
            const Open::Kind k = o.kind;
            stack_.pop_back();
            if (k == Open::Tag) {
                l_.suffix(")");
            } else {
                l_.close();
            }
        }
    }
    void scalar(const std::string& s) {
        if (inString()) {
            failed = true;  // only chunks of its own kind may sit in an indefinite string
            return;
        }
        l_.scalar(s);
        done();
    }
    void container(Open::Kind k, uint64_t n) {
        if (inString()) {
            failed = true;
            return;
        }
        l_.open(k == Open::Array ? '[' : '{', k == Open::Array ? ']' : '}', k == Open::Map);
        if (n == 0) {
            l_.close();
            done();
            return;
        }
        stack_.push_back(Open{k, n, {}});
    }
    void tag(uint64_t t) {
        if (inString()) {
            failed = true;
            return;
        }
        l_.prefix(std::to_string(t) + "(");
        stack_.push_back(Open{Open::Tag, 1, {}});
    }
    void stringStart(Open::Kind k) {
        if (inString()) {
            failed = true;
            return;
        }
        stack_.push_back(Open{k, kIndefinite, {}});
    }
    void chunk(Open::Kind k, std::string_view s) {
        if (inString()) {
            if (stack_.back().kind != k) {
                failed = true;
                return;
            }
            stack_.back().chunks += s;
            return;
        }
        scalar(k == Open::Bytes ? hexBytes(s) : quoted(s));
    }
    void brk() {
        if (stack_.empty() || stack_.back().left != kIndefinite) {
            failed = true;
            return;
        }
        Open o = std::move(stack_.back());
        stack_.pop_back();
        // A tag's item cannot be a break, nor can a map end on a key.
        if (o.kind == Open::Tag || (o.kind == Open::Map && o.seen % 2 == 1)) {
            failed = true;
            return;
        }
        if (o.kind == Open::Bytes || o.kind == Open::Chars) {
            l_.scalar(o.kind == Open::Bytes ? hexBytes(o.chunks) : quoted(o.chunks));
        } else {
            l_.close();
        }
        done();
    }
    void indefiniteContainer(Open::Kind k) {
        if (inString()) {
            failed = true;
            return;
        }
        l_.open(k == Open::Array ? '[' : '{', k == Open::Array ? ']' : '}', k == Open::Map);
        stack_.push_back(Open{k, kIndefinite, {}});
    }
    bool complete() const { return stack_.empty(); }
    bool failed = false;

  private:
    bool inString() const {
        return !stack_.empty() &&
               (stack_.back().kind == Open::Bytes || stack_.back().kind == Open::Chars);
    }
    Layout& l_;
    std::vector<Open> stack_;
};

Reader& r(void* ctx) {
    return *static_cast<Reader*>(ctx);
}

// A negative integer is -1 - n; n may be as large as 2^64 - 1.
std::string negative(uint64_t n) {
    if (n == UINT64_MAX) return "-18446744073709551616";
    char buf[24];
    std::snprintf(buf, sizeof buf, "-%llu", static_cast<unsigned long long>(n + 1));
    return buf;
}

const cbor_callbacks kCallbacks = [] {
    cbor_callbacks c = cbor_empty_callbacks;
    c.uint8 = [](void* x, uint8_t v) { r(x).scalar(std::to_string(v)); };
    c.uint16 = [](void* x, uint16_t v) { r(x).scalar(std::to_string(v)); };
    c.uint32 = [](void* x, uint32_t v) { r(x).scalar(std::to_string(v)); };
    c.uint64 = [](void* x, uint64_t v) { r(x).scalar(std::to_string(v)); };
    c.negint8 = [](void* x, uint8_t v) { r(x).scalar(negative(v)); };
    c.negint16 = [](void* x, uint16_t v) { r(x).scalar(negative(v)); };
    c.negint32 = [](void* x, uint32_t v) { r(x).scalar(negative(v)); };
    c.negint64 = [](void* x, uint64_t v) { r(x).scalar(negative(v)); };
    c.byte_string = [](void* x, cbor_data d, size_t n) {
        r(x).chunk(Open::Bytes, std::string_view(reinterpret_cast<const char*>(d), n));
    };
    c.byte_string_start = [](void* x) { r(x).stringStart(Open::Bytes); };
    c.string = [](void* x, cbor_data d, size_t n) {
        r(x).chunk(Open::Chars, std::string_view(reinterpret_cast<const char*>(d), n));
    };
    c.string_start = [](void* x) { r(x).stringStart(Open::Chars); };
    c.array_start = [](void* x, size_t n) { r(x).container(Open::Array, n); };
    c.indef_array_start = [](void* x) { r(x).indefiniteContainer(Open::Array); };
    c.map_start = [](void* x, size_t n) {
        // A map of n pairs holds 2n items.
        if (n > SIZE_MAX / 2 - 1) {
            r(x).failed = true;
            return;
        }
        r(x).container(Open::Map, 2 * n);
    };
    c.indef_map_start = [](void* x) { r(x).indefiniteContainer(Open::Map); };
    c.tag = [](void* x, uint64_t t) { r(x).tag(t); };
    c.float2 = [](void* x, float v) { r(x).scalar(number(v)); };
    c.float4 = [](void* x, float v) { r(x).scalar(number(v)); };
    c.float8 = [](void* x, double v) { r(x).scalar(number(v)); };
    c.undefined = [](void* x) { r(x).scalar("undefined"); };
    c.null = [](void* x) { r(x).scalar("null"); };
    c.boolean = [](void* x, bool v) { r(x).scalar(v ? "true" : "false"); };
    c.indef_break = [](void* x) { r(x).brk(); };
    return c;
}();

}  // namespace

std::optional<std::string> cborText(std::string_view b, const Limits& lim,
                                    std::vector<std::string>& notes) {
    if (b.empty()) return std::nullopt;
    Layout layout(lim.maxDepth, lim.maxText);
    Reader reader(layout);
    size_t pos = 0;
    // One top-level item: it ends when the stack is empty again.
    do {
        const cbor_decoder_result res =
            cbor_stream_decode(reinterpret_cast<const unsigned char*>(b.data()) + pos,
                               b.size() - pos, &kCallbacks, &reader);
        if (res.status != CBOR_DECODER_FINISHED || res.read == 0) return std::nullopt;
        pos += res.read;
        if (reader.failed) return std::nullopt;
    } while (!reader.complete() && pos < b.size());
    if (!reader.complete() || pos != b.size()) return std::nullopt;
    return layout.finish(notes);
}

}  // namespace decode::detail
