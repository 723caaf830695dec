// Inspection of a file's raw bytes, and the choice of its current meta page.
#include "vorn/examine.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <thread>

#include "vorn/internal/check.h"
#include "vorn/internal/vorn_unix.h"

namespace vorn {

using ull = unsigned long long;

namespace {

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
    va_list ap;
    va_start(ap, f);
    std::string s = vformat(f, ap);
    va_end(ap);
    return s;
}

}  // namespace

bool usablePageSize(uint64_t p) {
    return p >= 1024 && p <= (1 << 16) && (p & (p - 1)) == 0;
}

int filePageSize(const char* first, size_t n) {
    if (n >= pageHeaderSize + metaSize) {
        meta m = meta::load(first + pageHeaderSize);
        if (!m.validate() && usablePageSize(m.pageSize)) return static_cast<int>(m.pageSize);
    }
    return osPageSize();
}

std::string metaUnfit(const meta& m, uint64_t P, uint64_t fileSize) {
    if (Error e = m.validate()) return std::string(e.message());
    if (m.pageSize != P) {
        return fmt("page size %u differs from the file's %llu", m.pageSize, static_cast<ull>(P));
    }
    if (m.root.root < 2 || m.root.root >= m.pgid) {
        return fmt("root page %llu outside the high-water mark %llu", static_cast<ull>(m.root.root),
                   static_cast<ull>(m.pgid));
    }
    if (m.freelist < 2 || m.freelist >= m.pgid) {
        return fmt("free-list page %llu outside the high-water mark %llu",
                   static_cast<ull>(m.freelist), static_cast<ull>(m.pgid));
    }
    if (m.pgid > fileSize / P) {
        return fmt("high-water mark %llu beyond the file's %llu pages", static_cast<ull>(m.pgid),
                   static_cast<ull>(fileSize / P));
    }
    return "";
}

MetaChoice chooseMeta(const meta& m0, const meta& m1, uint64_t P, uint64_t fileSize) {
    MetaChoice c;
    const int first = m1.txid > m0.txid ? 1 : 0;
    const meta& a = first == 0 ? m0 : m1;
    const meta& b = first == 0 ? m1 : m0;
    const std::string whyA = metaUnfit(a, P, fileSize);
    if (whyA.empty()) {
        c.current = first;
        return c;
    }
    if (metaUnfit(b, P, fileSize).empty()) {
        c.current = 1 - first;
        // A torn write fails its checksum: the older state is what it is for. A whole
        // record that names pages the file does not hold is damage.
        if (!a.validate()) {
            c.newerOutside =
                fmt("the newest state (transaction %llu) lies outside the file; "
                    "showing transaction %llu; it is not written to",
                    static_cast<ull>(a.txid), static_cast<ull>(b.txid));
        }
    }
    return c;
}

size_t Inspection::problems() const {
    size_t n = error.empty() ? 0 : 1;
    for (const Finding& f : findings) n += f.severity == Finding::Severity::Problem;
    return n;
}

size_t Inspection::warnings() const {
    size_t n = 0;
    for (const Finding& f : findings) n += f.severity == Finding::Severity::Warning;
    return n;
}

namespace {

// What is wrong with meta page i, beside the fit of its record; the findings go to out.
void inspectMeta(int i, const char* page, const meta& m, const MetaChoice& choice, const meta* cur,
                 uint64_t P, uint64_t fileSize, std::vector<Finding>& out) {
    using S = Finding::Severity;
    const std::string at = fmt("meta page %d", i);
    const bool isCurrent = choice.current == i;
    const std::string opens = cur ? fmt("; the file opens at transaction %llu (meta page %d)",
                                        static_cast<ull>(cur->txid), choice.current)
                                  : std::string();
    const std::string why = metaUnfit(m, P, fileSize);
    if (!why.empty()) {
        if (!cur) {
            out.push_back({S::Problem, at + ": " + why});
        } else if (m.txid > cur->txid || (!isCurrent && !choice.newerOutside.empty())) {
            // The record claims a newer state than the one in use (or, at an equal
            // transaction, the one Open would have taken): the last commit is lost.
            out.push_back({S::Problem, at + fmt(" (transaction %llu): ", static_cast<ull>(m.txid)) +
                                           why + opens + ", an older state"});
        } else {
            out.push_back({S::Warning, at + ": " + why + opens});
        }
    }
    // A page whose record is no meta record at all has no header worth naming.
    if (m.validate()) return;
    // The header and parity do not decide which state is read, but a writer relies on them.
    const S harmless = S::Warning;
    if (pageId(page) != static_cast<pgid>(i)) {
        out.push_back(
            {harmless, at + fmt(": header names page %llu", static_cast<ull>(pageId(page)))});
    }
    if (pageFlags(page) != metaPageFlag) {
        out.push_back({harmless, at + ": invalid page type " + flagsName(pageFlags(page))});
    }
    if (m.txid % 2 != static_cast<uint64_t>(i)) {
        // The next commit goes to page txid + 1 mod 2: here, over the only current record.
        out.push_back({isCurrent ? S::Problem : S::Warning,
                       at + fmt(": holds transaction %llu, which belongs on meta page %llu",
                                static_cast<ull>(m.txid), static_cast<ull>(m.txid % 2))});
    }
}

// Reads the file into the page cache in file order on a thread of its own while the
// walk, which follows the tree, faults pages in: one sequential stream keeps the disk
// busy where single faults would wait on it one at a time. It stays a bounded distance
// ahead of the bytes walked, so a file larger than memory is not read twice.
class ReadAhead {
  public:
    ReadAhead(int fd, uint64_t size, uint64_t step) : fd_(fd), size_(size), step_(step) {
        thread_ = std::thread([this] { run(); });
    }
    ~ReadAhead() { stop(); }

    // Bytes of pages the walk has read since the last call.
    void walked(uint64_t n) {
        {
            std::lock_guard<std::mutex> g(m_);
            walked_ += n;
        }
        cv_.notify_one();
    }

    void stop() {
        {
            std::lock_guard<std::mutex> g(m_);
            stop_ = true;
        }
        cv_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

  private:
    static constexpr uint64_t kChunk = 8 << 20;

    void run() {
        const uint64_t lead = 8 * step_;
        for (uint64_t off = 0; off < size_; off += kChunk) {
            {
                std::unique_lock<std::mutex> g(m_);
                cv_.wait(g, [&] { return stop_ || off < walked_ + lead; });
                if (stop_) return;
            }
            // Only a hint: a failure leaves the walk to fault the pages in itself.
            if (::readahead(fd_, static_cast<off64_t>(off),
                            static_cast<size_t>(std::min(kChunk, size_ - off))) != 0)
                return;
        }
    }

    const int fd_;
    const uint64_t size_;
    const uint64_t step_;
    std::mutex m_;
    std::condition_variable cv_;
    uint64_t walked_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace

Inspection Inspect(const std::string& path) {
    Inspection out;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        out.error = std::strerror(errno);
        return out;
    }
    if (S_ISDIR(st.st_mode)) {
        out.error = "is a directory";
        return out;
    }
    File f;
    if (Error e = f.open(path, true, 0)) {
        out.error = std::string(e.message());
        return out;
    }
    auto sz = f.size();
    if (sz.err) {
        out.error = std::string(sz.err.message());
        return out;
    }
    const auto fileSize = static_cast<uint64_t>(sz.value);
    out.figures.fileSize = fileSize;
    if (fileSize < pageHeaderSize + metaSize) {
        out.error = "file size too small";
        return out;
    }
    Mapping map;
    if (Error e = map.map(f, static_cast<size_t>(fileSize), 0); e && !map.data()) {
        out.error = std::string(e.message());
        return out;
    }
    const char* data = map.data();
    // The walk reads every page once, mostly in file order: read ahead, unlike the
    // random-access mapping of an open database.
    (void)::madvise(const_cast<char*>(data), static_cast<size_t>(fileSize), MADV_SEQUENTIAL);
    const auto P = static_cast<uint64_t>(
        filePageSize(data, static_cast<size_t>(std::min<uint64_t>(fileSize, 4096))));
    if (fileSize < 2 * P) {
        out.error = "file size too small";
        return out;
    }
    const meta m0 = meta::load(data + pageHeaderSize);
    const meta m1 = meta::load(data + P + pageHeaderSize);
    const MetaChoice choice = chooseMeta(m0, m1, P, fileSize);
    const meta* cur = choice.current == 0 ? &m0 : choice.current == 1 ? &m1 : nullptr;
    inspectMeta(0, data, m0, choice, cur, P, fileSize, out.findings);
    inspectMeta(1, data + P, m1, choice, cur, P, fileSize, out.findings);
    if (!cur) {
        out.error = "no usable meta page";
        return out;
    }
    CheckState s;
    s.data = data;
    s.readable = fileSize;
    s.P = P;
    s.m = *cur;
    ReadAhead ahead(f.fd(), fileSize, s.releaseEvery);
    // The pages walked stay in the page cache; dropping them from this mapping keeps the
    // resident memory of a check bounded whatever the size of the file.
    s.release = [&] {
        (void)::madvise(const_cast<char*>(data), static_cast<size_t>(fileSize), MADV_DONTNEED);
        ahead.walked(s.releaseEvery);
    };
    CheckResult r = checkState(s);
    ahead.stop();
    out.figures = r.figures;
    out.figures.fileSize = fileSize;
    out.findings.insert(out.findings.end(), std::make_move_iterator(r.findings.begin()),
                        std::make_move_iterator(r.findings.end()));
    return out;
}

}  // namespace vorn
