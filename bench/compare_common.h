// Shared pieces of the side-by-side comparison: the pairs every workload writes, the
// checks a run must pass, and a fatal stop for a failing engine call.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace compare {

constexpr size_t kKeySize = 8;
// Bytes per value, set once from --value-size before any pair is made: the key, then
// filler; at least the key and one filler byte.
inline size_t gValueSize = 100;
constexpr size_t kMinValueSize = kKeySize + 1;
constexpr size_t kBatch = 10000;
constexpr uint64_t kSmallCommits = 2000;
constexpr uint64_t kShuffleSeed = 20240601;

[[noreturn]] inline void die(const char* engine, const char* what, std::string_view message) {
    std::fprintf(stderr, "compare: %s: %s: %.*s\n", engine, what, static_cast<int>(message.size()),
                 message.data());
    std::exit(1);
}

inline void encodeKey(uint64_t i, char* out) {
    for (int b = 7; b >= 0; --b) {
        out[b] = static_cast<char>(i & 0xff);
        i >>= 8;
    }
}

inline uint64_t decodeKey(const char* p) {
    uint64_t i = 0;
    for (size_t b = 0; b < kKeySize; ++b) i = (i << 8) | static_cast<unsigned char>(p[b]);
    return i;
}

// The value of key i starts with the key itself, so a read can be checked against the
// key it was asked for; the filler byte varies with i so a mixed-up value shows too.
inline char fillerByte(uint64_t i) {
    return static_cast<char>('a' + i % 26);
}

struct Pair {
    char key[kKeySize];
    std::vector<char> value;

    explicit Pair(uint64_t i) : value(gValueSize) { set(i); }
    void set(uint64_t i) {
        encodeKey(i, key);
        std::memcpy(value.data(), key, kKeySize);
        // Only the last byte tells one filler from another: rewrite the rest only when
        // it is short, so long values cost the engines, not the harness.
        if (value.size() <= 64) {
            std::memset(value.data() + kKeySize, fillerByte(i), value.size() - kKeySize);
        } else {
            value[kKeySize] = fillerByte(i);
            value.back() = fillerByte(i);
        }
    }
    std::string_view keyView() const { return {key, kKeySize}; }
    std::string_view valueView() const { return {value.data(), value.size()}; }
};

// What a read pass saw: pairs that matched, and a sum over their decoded keys and
// value prefixes, so an engine that skips or mixes up data cannot pass.
struct Tally {
    uint64_t good = 0;
    uint64_t sum = 0;
    bool ordered = true;

    friend bool operator==(const Tally&, const Tally&) = default;
};

// Counts a value read for key i.
inline void tallyValue(Tally& t, uint64_t i, const char* v, size_t n) {
    if (n != gValueSize) return;
    uint64_t prefix = decodeKey(v);
    if (prefix == i && v[kKeySize] == fillerByte(i) && v[n - 1] == fillerByte(i)) ++t.good;
    t.sum += prefix;
}

// Counts the pair a seek for key i found: it must be i itself.
inline void tallySeek(Tally& t, uint64_t i, const char* k, size_t kn, const char* v, size_t vn) {
    if (kn != kKeySize || decodeKey(k) != i) {
        t.ordered = false;
        return;
    }
    tallyValue(t, i, v, vn);
}

// Counts the pairs of a cursor walk; keys must come in strictly ascending order, or
// strictly descending for a walk backwards.
struct Walk {
    Tally tally;
    bool descending = false;
    bool started = false;
    uint64_t last = 0;

    void add(const char* k, size_t kn, const char* v, size_t vn) {
        if (kn != kKeySize) {
            tally.ordered = false;
            return;
        }
        uint64_t i = decodeKey(k);
        if (started && (descending ? i >= last : i <= last)) tally.ordered = false;
        started = true;
        last = i;
        tallyValue(tally, i, v, vn);
        tally.sum += i;
    }
};

// The nested workload: kNestedBuckets buckets, bucket b holding keys b * per .. b * per +
// per - 1, so a key tells its bucket.
constexpr uint64_t kNestedBuckets = 1000;

inline std::string nestedName(uint64_t b) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "b%04llu", static_cast<unsigned long long>(b));
    return buf;
}

// The browser-like loop: a seek, kMixedSteps pairs read forward, one durable put every
// kMixedPutEvery loops.
constexpr uint64_t kMixedSteps = 50;
constexpr uint64_t kMixedPutEvery = 100;
// Loops of a run: N / kMixedSteps (about every pair read once), and no fewer than make
// 20 commits, so a few syncs do not decide a small run.
constexpr uint64_t kMixedMinLoops = 2000;

inline std::vector<uint64_t> ascending(uint64_t n) {
    std::vector<uint64_t> o(n);
    std::iota(o.begin(), o.end(), uint64_t{0});
    return o;
}

inline std::vector<uint64_t> shuffled(uint64_t n) {
    std::vector<uint64_t> o = ascending(n);
    std::shuffle(o.begin(), o.end(), std::mt19937_64(kShuffleSeed));
    return o;
}

// Keys 0, 2, 4, ... below n.
inline std::vector<uint64_t> evens(uint64_t n) {
    std::vector<uint64_t> o;
    o.reserve(n / 2 + 1);
    for (uint64_t i = 0; i < n; i += 2) o.push_back(i);
    return o;
}

// The tally a get pass over these keys must produce.
inline Tally expectedGets(const std::vector<uint64_t>& keys) {
    Tally t;
    t.good = keys.size();
    for (uint64_t i : keys) t.sum += i;
    return t;
}

// The tally a walk over exactly these keys must produce.
inline Tally expectedScan(const std::vector<uint64_t>& keys) {
    Tally t = expectedGets(keys);
    t.sum *= 2;
    return t;
}

}  // namespace compare
