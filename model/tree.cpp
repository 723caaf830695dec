// Records, paths and lookups of the tree model.
#include <algorithm>
#include <atomic>

#include "model/arena.h"
#include "model/internal.h"
#include "model/model.h"

namespace vornmodel_detail {

// Counts changes to the models of the whole process. VornDB::revalidate rebuilds its rows when
// this differs from the value it last built at, so a change to the tree that skips bumpGeneration
// leaves cached rows pointing at records that may have moved.
std::atomic<uint64_t> generation{1};

void bumpGeneration() {
    // Relaxed order is enough for telling numbers apart; it does not order access to the tree
    // itself between threads.
    generation.fetch_add(1, std::memory_order_relaxed);
}
uint64_t currentGeneration() {
    return generation.load(std::memory_order_relaxed);
}

}  // namespace vornmodel_detail

using vornmodel_detail::bumpGeneration;
using vornmodel_detail::findByName;

namespace {

const vorn::Error& errBucketNotFound() {
    static const vorn::Error e = vorn::Error::make("Bucket Not Found");
    return e;
}
const vorn::Error& errPairNotFound() {
    static const vorn::Error e = vorn::Error::make("Pair Not Found");
    return e;
}
const vorn::Error& errInvalidPath() {
    static const vorn::Error e = vorn::Error::make("Invalid Path");
    return e;
}
const vorn::Error& errNoPath() {
    static const vorn::Error e = vorn::Error::make("No Path");
    return e;
}

// Points the direct children of b at b (after b itself moved).
void repointChildren(VornBucket& b) {
    // Only direct children are written. Deeper levels stay right as long as moving b hands over
    // the storage of its child vectors, so that the children keep their addresses.
    for (auto& c : b.buckets) c.parent = &b;
    for (auto& p : b.pairs) p.parent = &b;
}

}  // namespace

Path VornPair::GetPath() const {
    // A pair without a parent yields a path of its key alone.
    Path p = parent ? parent->GetPath() : Path{};
    p.emplace_back(key);
    return p;
}

Path VornBucket::GetPath() const {
    Path p;
    // Names are gathered from the bucket upwards and then turned round: c inside b inside a gives
    // c, b, a and then {a, b, c}. The walk trusts each parent pointer, so these must be repaired
    // before a path is asked for.
    for (const VornBucket* b = this; b; b = b->parent) p.push_back(b->name);
    std::reverse(p.begin(), p.end());
    return p;
}

int VornBucket::depth() const {
    int d = 0;
    // The bucket itself counts, so a top-level bucket has depth 1, the same number revalidate
    // starts from.
    for (const VornBucket* b = this; b; b = b->parent) ++d;
    return d;
}

void VornBucket::setExpanded(bool e) {
    // Setting the state it already has keeps the cached rows valid.
    if (expanded_ != e) {
        expanded_ = e;
        bumpGeneration();
    }
}

vorn::Result<VornBucket*> VornBucket::getBucket(std::string_view n) {
    // The result points into the vector, so adding another bucket here may leave it dangling.
    if (VornBucket* b = findByName(buckets, n)) return {b, {}};
    return {nullptr, errBucketNotFound()};
}

vorn::Result<VornPair*> VornBucket::getPair(std::string_view k) {
    if (VornPair* p = findByName(pairs, k)) return {p, {}};
    return {nullptr, errPairNotFound()};
}

// prefix is the path of the holder, without this bucket's name. With an empty prefix, an expanded
// bucket a holding a collapsed bucket b and a pair k gives {a}, {a, b}, {a, k}.
vorn::Result<std::vector<Path>> VornBucket::buildVisiblePathSlice(const Path& prefix) const {
    std::vector<Path> out;
    Path own = prefix;
    own.push_back(name);
    out.push_back(own);
    if (!expanded_) return {std::move(out), {}};
    for (const auto& c : buckets) {
        auto sub = c.buildVisiblePathSlice(own);
        // Rows are taken over before the error is looked at, so a failure still returns what was
        // gathered up to it.
        for (auto& p : sub.value) out.push_back(std::move(p));
        if (sub.err) return {std::move(out), sub.err};
    }
    for (const auto& p : pairs) {
        Path pp = own;
        pp.emplace_back(p.key);
        out.push_back(std::move(pp));
    }
    return {std::move(out), {}};
}

VornBucket& VornBucket::addBucket(std::string n) {
    // A changed data pointer shows that the vector grew into new storage. Each bucket in it then
    // has a new address, which its children must be told; the buckets' own parent is still this
    // one.
    const VornBucket* old = buckets.data();
    buckets.emplace_back(std::move(n));
    if (buckets.data() != old) {
        for (auto& c : buckets) repointChildren(c);
    }
    buckets.back().parent = this;
    bumpGeneration();
    return buckets.back();
}

VornPair& VornBucket::addPair(std::string k, std::string v) {
    // Pairs have no children, so nothing needs repointing when this vector grows.
    pairs.emplace_back(this, k, v);
    bumpGeneration();
    return pairs.back();
}

void VornBucket::fixParents() {
    // Iterative: a damaged file may nest deeper than the stack allows.
    std::vector<VornBucket*> todo{this};
    // Each bucket repairs one level and queues its nested buckets. The queued addresses hold
    // because no vector is resized during the loop.
    while (!todo.empty()) {
        VornBucket* b = todo.back();
        todo.pop_back();
        repointChildren(*b);
        for (auto& c : b->buckets) todo.push_back(&c);
    }
    bumpGeneration();
}

VornDB::VornDB() = default;
VornDB::~VornDB() = default;

std::pmr::memory_resource* VornDB::memory() {
    if (!arena_) arena_ = std::make_unique<ModelArena>();
    return arena_.get();
}

size_t VornDB::arenaBytes() const {
    // Asking for the size does not create the arena.
    return arena_ ? arena_->mappedBytes() : 0;
}

VornBucket& VornDB::addBucket(std::string n) {
    // Same repair after growth as in VornBucket::addBucket, but no parent is set, since GetPath
    // and depth end at a top-level bucket.
    const VornBucket* old = buckets.data();
    buckets.emplace_back(std::move(n));
    if (buckets.data() != old) {
        for (auto& c : buckets) repointChildren(c);
    }
    bumpGeneration();
    return buckets.back();
}

vorn::Result<VornBucket*> VornDB::getBucket(std::string_view n) {
    if (VornBucket* b = findByName(buckets, n)) return {b, {}};
    return {nullptr, errBucketNotFound()};
}

vorn::Result<VornBucket*> VornDB::getBucketFromPath(const Path& path) {
    if (path.empty()) return {nullptr, errInvalidPath()};
    auto r = getBucket(path[0]);
    // The loop stops at the first missing name, so value is not followed when null and the error
    // returned is that of the failed lookup.
    for (size_t i = 1; i < path.size() && !r.err; ++i) r = r.value->getBucket(path[i]);
    return r;
}

vorn::Result<VornPair*> VornDB::getPairFromPath(const Path& path) {
    if (path.empty()) return {nullptr, errNoPath()};
    // A path of one name leaves an empty bucket path, which fails as Invalid Path: pairs exist
    // only inside buckets.
    auto b = getBucketFromPath(Path(path.begin(), path.end() - 1));
    if (b.err) return {nullptr, b.err};
    return b.value->getPair(path.back());
}

GenericItem VornDB::getGenericFromPath(const Path& path) {
    // The pair is tried first and its error dropped; a path that names neither kind always ends as
    // Invalid Path.
    if (auto p = getPairFromPath(path); !p.err) return {nullptr, p.value, {}};
    if (auto b = getBucketFromPath(path); !b.err) return {b.value, nullptr, {}};
    return {nullptr, nullptr, errInvalidPath()};
}

vorn::Error VornDB::toggleOpenBucket(const Path& path) {
    auto b = getBucketFromPath(path);
    if (b.err) return b.err;
    b.value->setExpanded(!b.value->expanded());
    return {};
}

vorn::Error VornDB::closeBucket(const Path& path) {
    auto b = getBucketFromPath(path);
    if (b.err) return b.err;
    b.value->setExpanded(false);
    return {};
}

std::string joinPath(const Path& p, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < p.size(); ++i) {
        if (i) out += sep;
        out += p[i];
    }
    return out;
}

bool comparePaths(const Path& a, const Path& b) {
    static constexpr std::string_view sep = " \xE2\x86\x92 ";
    auto joinedSize = [](const Path& p) {
        // Lengths are compared first so that most unequal paths need no joined strings. sep is 5
        // bytes, so {"ab", "c"} counts 5 + 3 = 8. The empty path is handled apart because size() -
        // 1 would wrap.
        size_t n = p.empty() ? 0 : (p.size() - 1) * sep.size();
        for (const auto& s : p) n += s.size();
        return n;
    };
    if (joinedSize(a) != joinedSize(b)) return false;
    return joinPath(a, sep) == joinPath(b, sep);
}
