/*
 * Hands out memory by moving a pointer through large mappings, while requests of kOwnMapping bytes
 * or more get a mapping to themselves. A freed large mapping becomes a later chunk, and freed
 * blocks of middle size wait in spare_ for a request of equal size. When an arena goes, its
 * mappings pass to a process-wide pool, from which map draws before asking the system. The pool
 * has a lock; the arena's own state has none, so an arena must not be used from two threads at
 * once.
 */
#include "model/arena.h"

#include <sys/mman.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <new>

namespace {

size_t roundUp(size_t n, size_t to) {
    return (n + to - 1) / to * to;
}

// The mappings of the arena that went last, by size.
struct Pool {
    std::mutex mu;
    std::multimap<size_t, void*> maps;

    // One of at least bytes and at most twice that, or null.
    void* take(size_t bytes, size_t& got) {
        std::lock_guard<std::mutex> lock(mu);
        auto it = maps.lower_bound(bytes);
        if (it == maps.end() || it->first > 2 * bytes) return nullptr;
        got = it->first;
        void* p = it->second;
        maps.erase(it);
        return p;
    }

    // Replaces what is kept by these mappings.
    void keep(std::vector<std::pair<void*, size_t>> fresh) {
        std::multimap<size_t, void*> old;
        {
            std::lock_guard<std::mutex> lock(mu);
            old.swap(maps);
            for (auto& [p, n] : fresh) maps.emplace(n, p);
        }
        // The system calls run after the lock is released, so another arena's take does not wait
        // for them.
        for (auto& [n, p] : old) ::munmap(p, n);
    }
};

Pool& pool() {
    static Pool* p = new Pool;  // never destroyed: arenas may go during exit
    return *p;
}

}  // namespace

ModelArena::~ModelArena() {
    // Each mapping sits in exactly one of chunks_, own_ and loose_; listed twice, it would be
    // pooled twice and handed to two users.
    std::vector<std::pair<void*, size_t>> all = std::move(chunks_);
    for (auto& [p, n] : own_) all.emplace_back(p, n);
    for (auto& [p, n] : loose_) all.emplace_back(p, n);
    pool().keep(std::move(all));
}

// A mapping starting on a huge-page boundary when it is at least one huge page, so that
// the kernel can back it with huge pages.
char* ModelArena::map(size_t bytes, size_t& got) {
    // A pooled mapping still holds old bytes, so callers cannot count on zeroed memory.
    if (void* p = pool().take(bytes, got)) {
        mapped_ += got;
        return static_cast<char*>(p);
    }
    got = bytes;
    // One extra huge page leaves room to align. If 2 MiB are wanted and the 4 MiB mapping starts
    // at 3 MiB, 4 to 6 is kept and both ends are unmapped.
    const size_t slack = bytes >= kHuge ? kHuge : 0;
    void* m =
        ::mmap(nullptr, bytes + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    char* p = static_cast<char*>(m);
    if (slack) {
        char* aligned = reinterpret_cast<char*>(roundUp(reinterpret_cast<uintptr_t>(p), kHuge));
        if (aligned > p) ::munmap(p, static_cast<size_t>(aligned - p));
        char* tail = aligned + bytes;
        char* end = p + bytes + slack;
        if (end > tail) ::munmap(tail, static_cast<size_t>(end - tail));
        p = aligned;
        ::madvise(p, bytes, MADV_HUGEPAGE);  // a hint: without it the mapping still works
    }
    mapped_ += bytes;
    return p;
}

void* ModelArena::do_allocate(size_t bytes, size_t align) {
    if (bytes == 0) bytes = 1;
    if (bytes >= kOwnMapping) {
        size_t n = 0;
        char* p = map(roundUp(bytes, 4096), n);
        own_.emplace(p, n);
        return p;
    }
    if (bytes >= kReuse && !spare_.empty()) {
        if (auto it = spare_.find(bytes); it != spare_.end() && !it->second.empty()) {
            void* p = it->second.back();
            // The block may have been handed out under a weaker alignment, so equal size alone is
            // not enough.
            if (reinterpret_cast<uintptr_t>(p) % align == 0) {
                it->second.pop_back();
                return p;
            }
        }
    }
    char* p = reinterpret_cast<char*>(roundUp(reinterpret_cast<uintptr_t>(cur_), align));
    if (!cur_ || p + bytes > end_) {
        size_t n = 0;
        // What is left of the old chunk is abandoned. A loose mapping is at least kOwnMapping long
        // and the request is smaller, so it fits without another check.
        if (!loose_.empty()) {
            cur_ = loose_.back().first;
            n = loose_.back().second;
            loose_.pop_back();
        } else {
            cur_ = map(nextChunk_, n);
            // Fresh chunks grow 2, 4, 8, 16, 32 MiB and then stay at 32.
            if (nextChunk_ < (size_t{32} << 20)) nextChunk_ *= 2;
        }
        end_ = cur_ + n;
        chunks_.emplace_back(cur_, n);
        p = reinterpret_cast<char*>(roundUp(reinterpret_cast<uintptr_t>(cur_), align));
    }
    cur_ = p + bytes;
    return p;
}

void ModelArena::do_deallocate(void* p, size_t bytes, size_t) {
    if (bytes == 0) bytes = 1;
    // The size picks the branch, so it must be the one given at allocation.
    if (bytes >= kOwnMapping) {
        if (auto it = own_.find(p); it != own_.end()) {
            loose_.emplace_back(static_cast<char*>(p), it->second);
            own_.erase(it);
        }
        return;
    }
    if (bytes >= kReuse) spare_[bytes].push_back(p);
}
