/*
 * Walks a page file from its raw bytes, gathering figures and a list of violations instead of
 * stopping at the first damage. walkPages opens the file and hands the descriptor to a Walker,
 * which picks a usable meta record, then reads the free list, then descends from the root page
 * through branches, leaves and nested buckets. Each step records in a shared table of page states
 * what it met, and a final sweep over that table reports the pages nobody claimed. Only trouble
 * before a meta record is settled ends up in the error field; later trouble becomes a violation
 * and the walk goes on with what is still readable.
 */
#include "ctl/pages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "ctl/json.h"
#include "ctl/path.h"

namespace vornctl {

namespace {

// As read below, a page header holds the page id in bytes 0 to 7, the flags in 8 and 9, the
// element count in 10 and 11 and the overflow count in 12 to 15.
constexpr uint64_t kHeader = 16;
constexpr uint64_t kElement = 16;
// The record at the start of a bucket's value. Its first 8 bytes are the root page id; an inline
// page image, if there is one, starts after all 16.
constexpr uint64_t kBucketHeader = 16;
constexpr uint16_t kBranchFlag = 0x01;
constexpr uint16_t kLeafFlag = 0x02;
constexpr uint16_t kMetaFlag = 0x04;
constexpr uint16_t kFreelistFlag = 0x10;
// Tested against the flags of a leaf element, not those of a page, so it may share its value with
// kBranchFlag.
constexpr uint32_t kBucketLeafFlag = 0x01;
constexpr uint32_t kMagic = 0xED0CDAED;
constexpr uint32_t kVersion = 2;
// Bounds the memory a badly damaged file can take up in messages; violation() only counts the ones
// past it.
constexpr size_t kMaxViolations = 100000;
// No healthy tree comes near this many levels; a damaged one could loop.
constexpr uint64_t kMaxTreeLevels = 64;

// Reads a little-endian integer of width bytes, at most 8, starting from the highest byte: 34 12
// with width 2 gives 0x12, then 0x1234. Going byte by byte makes it independent of the host's byte
// order and of alignment, which matters for inline images that start anywhere in a page.
uint64_t le(const unsigned char* p, int width) {
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

struct Meta {
    uint64_t page = 0;
    uint32_t pageSize = 0;
    uint64_t root = 0, freelist = 0, pgid = 0, txid = 0;
    std::string fault;  // empty when the record is valid
};

// Decodes the 64-byte record at r, which the caller has read in full. The fields are filled in
// even when fault is set, because readMetas compares the transaction ids before it looks at
// faults. The checksum covers the 56 bytes before it, and a stored sum of 0 is not compared.
Meta readMeta(const unsigned char* r) {
    Meta m;
    m.pageSize = static_cast<uint32_t>(le(r + 8, 4));
    m.root = le(r + 16, 8);
    m.freelist = le(r + 32, 8);
    m.pgid = le(r + 40, 8);
    m.txid = le(r + 48, 8);
    uint64_t sum = le(r + 56, 8);
    if (le(r, 4) != kMagic)
        m.fault = "invalid database";
    else if (le(r + 4, 4) != kVersion)
        m.fault = "version mismatch";
    else if (sum != 0 && sum != fnv1a64(r, 56))
        m.fault = "checksum error";
    return m;
}

// The first matching bit decides when several are set. Flags without a known bit are shown in
// hexadecimal, so 0x20 gives "unknown<20>".
std::string typeName(uint16_t flags) {
    if (flags & kBranchFlag) return "branch";
    if (flags & kLeafFlag) return "leaf";
    if (flags & kMetaFlag) return "meta";
    if (flags & kFreelistFlag) return "freelist";
    char buf[24];
    std::snprintf(buf, sizeof buf, "unknown<%02x>", flags);
    return buf;
}

// Owns the descriptor and closes it on every return path. Copying is deleted because two owners
// would close the same number twice.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// Fills buf with exactly n bytes or returns false. A short read continues where it stopped and an
// interrupted one is repeated; end of file before n bytes counts as failure, and buf may then be
// partly written.
bool preadAll(int fd, unsigned char* buf, uint64_t n, uint64_t off) {
    while (n > 0) {
        ssize_t r = ::pread(fd, buf, n, static_cast<off_t>(off));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        buf += r;
        off += static_cast<uint64_t>(r);
        n -= static_cast<uint64_t>(r);
    }
    return true;
}

// What is known of a page so far: not met, listed as free, or claimed by a meta page, the free
// list or a tree.
enum : uint8_t { kUnseen = 0, kFree = 1, kUsed = 2 };

// Holds the state of one walk and is meant for a single run(). The order inside run matters:
// readMetas sets the page size and high-water mark that every later bounds check uses, and the
// free list is read before the tree so that markUsed can tell when a page in use is also listed as
// free.
class Walker {
  public:
    Walker(int fd, PageWalk& out) : fd_(fd), out_(out), s_(out.stats) {}

    void run() {
        if (!readMetas()) return;
        s_.highWater = meta_.pgid;
        state_.assign(hwm_, kUnseen);
        // Pages 0 and 1 hold the two meta records, so they count as in use from the start.
        for (uint64_t id = 0; id < 2 && id < hwm_; ++id) state_[id] = kUsed;
        walkFreelist();
        walkTree(meta_.root, 1, std::nullopt, std::nullopt);
        // A lost subtree leaves runs of pages behind; one line per run.
        for (uint64_t id = 2; id < hwm_; ++id) {
            if (state_[id] != kUnseen) continue;
            uint64_t end = id;
            while (end + 1 < hwm_ && state_[end + 1] == kUnseen) ++end;
            // With pages 5, 6 and 7 unseen, id is 5 and end is 7: 3 pages are added and one line
            // says "pages 5-7". Setting id to end afterwards lets the loop resume at 8.
            s_.unreachablePages += end - id + 1;
            std::string which = end == id
                                    ? "page " + std::to_string(id)
                                    : "pages " + std::to_string(id) + "-" + std::to_string(end);
            violation(which + ": unreachable, neither in use nor free");
            id = end;
        }
        // Appended directly, since violation() would only count this line too once the list is
        // full.
        if (dropped_ > 0)
            out_.violations.push_back("... and " + std::to_string(dropped_) + " more");
    }

  private:
    bool readMetas() {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return fatal(std::strerror(errno));
        s_.fileSize = static_cast<uint64_t>(st.st_size);
        // The page size is not known yet, so a fixed block is read; the meta record needs only its
        // first 80 bytes. Smaller files leave the rest zero.
        unsigned char first[4096] = {};
        if (s_.fileSize < kHeader + 64 ||
            !preadAll(fd_, first, std::min<uint64_t>(4096, s_.fileSize), 0))
            return fatal("file too small for a meta page");
        Meta m0 = readMeta(first + kHeader);
        long os = ::sysconf(_SC_PAGESIZE);
        // When record 0 is damaged its page size cannot be used to find page 1, so the system's
        // page size stands in for it.
        P_ = m0.fault.empty() ? m0.pageSize : static_cast<uint32_t>(os > 0 ? os : 4096);
        // A power of two has a single bit set, so P_ & (P_ - 1) is 0 for 4096 but not for 4097.
        // The upper bound also limits the page buffers allocated below.
        if (P_ < 1024 || P_ > (1u << 20) || (P_ & (P_ - 1)) != 0)
            return fatal("implausible page size " + std::to_string(P_));
        if (s_.fileSize < 2ull * P_) return fatal("file size too small");
        std::vector<unsigned char> page1(P_);
        if (!preadAll(fd_, page1.data(), P_, P_)) return fatal("cannot read meta page 1");
        Meta m1 = readMeta(page1.data() + kHeader);
        // The current record is chosen as the engine chooses it: the newer one that
        // validates and whose page ids fit the file. A record that passes its checksum
        // but does not fit is damage; one that fails it may be a torn last commit.
        m0.page = 0;
        m1.page = 1;
        // On equal transaction ids, meta page 0 is tried first.
        const Meta& a = m0.txid >= m1.txid ? m0 : m1;
        const Meta& b = m0.txid >= m1.txid ? m1 : m0;
        std::string whyA = unusable(a), whyB = unusable(b);
        if (whyA.empty()) {
            meta_ = a;
        } else if (whyB.empty()) {
            meta_ = b;
            if (a.fault.empty())
                violation("meta page " + std::to_string(a.page) + " (transaction " +
                          std::to_string(a.txid) + "): " + whyA +
                          "; the state of the other meta page is in use");
        } else {
            return fatal("no usable meta page: " + whyA);
        }
        s_.pageSize = P_;
        s_.txid = meta_.txid;
        s_.rootPage = meta_.root;
        s_.freelistPage = meta_.freelist;
        hwm_ = meta_.pgid;
        return true;
    }

    // Returns why a record cannot be used, or an empty string. The walk relies on what passes
    // here: the root and free list lie past the meta pages and below pgid, and pgid lies within
    // the file.
    std::string unusable(const Meta& m) const {
        if (!m.fault.empty()) return m.fault;
        if (m.pageSize != P_)
            return "page size " + std::to_string(m.pageSize) + " differs from the file's";
        if (m.root < 2 || m.root >= m.pgid)
            return "root page " + std::to_string(m.root) + " outside the high-water mark " +
                   std::to_string(m.pgid);
        if (m.freelist < 2 || m.freelist >= m.pgid)
            return "free list page " + std::to_string(m.freelist) +
                   " outside the high-water mark " + std::to_string(m.pgid);
        // The division counts whole pages only. A file of 40960 bytes with 4096-byte pages has 10,
        // so a mark of 10 is accepted and 11 is not. This also bounds the size of state_.
        if (m.pgid > s_.fileSize / P_)
            return "high-water mark " + std::to_string(m.pgid) + " beyond the file's " +
                   std::to_string(s_.fileSize / P_) + " pages";
        return "";
    }

    // Returns false so that readMetas can report and leave in one statement.
    bool fatal(std::string why) {
        out_.error = std::move(why);
        return false;
    }

    void violation(std::string v) {
        if (out_.violations.size() < kMaxViolations)
            out_.violations.push_back(std::move(v));
        else
            ++dropped_;
    }

    // Names the bucket being walked from path_, which is empty for the free list and for the
    // top-level tree.
    std::string where(uint64_t id) const {
        std::string s = "page " + std::to_string(id);
        if (!path_.empty()) s += " (bucket " + showPath(path_, false) + ")";
        return s;
    }

    // The page and its overflow pages, or none with a violation.
    std::optional<std::vector<unsigned char>> readPage(uint64_t id) {
        if (id < 2 || id >= hwm_) {
            violation(where(id) + ": page id out of range (high-water mark " +
                      std::to_string(hwm_) + ")");
            return std::nullopt;
        }
        // The first page is read alone because its header tells how many overflow pages follow.
        std::vector<unsigned char> buf(P_);
        if (!preadAll(fd_, buf.data(), P_, id * P_)) {
            violation(where(id) + ": cannot be read");
            return std::nullopt;
        }
        uint64_t overflow = le(buf.data() + 12, 4);
        // Subtracting is safe from wrapping since id is below hwm_ here. With id 5 and a mark of
        // 8, an overflow of 2 covers pages 5 to 7 and passes; 3 would reach page 8 and is refused.
        // The resize below depends on this bound.
        if (overflow >= hwm_ - id) {
            violation(where(id) + ": overflow " + std::to_string(overflow) +
                      " runs past the high-water mark");
            return std::nullopt;
        }
        if (overflow > 0) {
            buf.resize((overflow + 1) * P_);
            if (!preadAll(fd_, buf.data() + P_, overflow * P_, (id + 1) * P_)) {
                violation(where(id) + ": overflow pages cannot be read");
                return std::nullopt;
            }
        }
        return buf;
    }

    // Marks pages as in use; false when one of them was met before.
    bool markUsed(uint64_t id, uint64_t overflow) {
        bool fresh = true;
        // The range has been checked by readPage, so state_ is indexed within its size. The loop
        // goes on after a clash so that the remaining pages are marked and not reported as
        // unreachable later.
        for (uint64_t i = id; i <= id + overflow; ++i) {
            if (state_[i] == kUsed) {
                violation(where(i) + ": referenced twice");
                fresh = false;
            } else if (state_[i] == kFree) {
                // Does not clear fresh: the page has not been walked yet, so its contents are
                // still worth checking.
                violation(where(i) + ": on the free list but in use");
            }
            state_[i] = kUsed;
        }
        return fresh;
    }

    void walkFreelist() {
        auto buf = readPage(meta_.freelist);
        if (!buf) return;
        uint64_t overflow = le(buf->data() + 12, 4);
        uint16_t flags = static_cast<uint16_t>(le(buf->data() + 8, 2));
        markUsed(meta_.freelist, overflow);
        s_.freelistPages = overflow + 1;
        if (!(flags & kFreelistFlag))
            violation(where(meta_.freelist) + ": free list page is a " + typeName(flags) + " page");
        uint64_t n = le(buf->data() + 10, 2);
        uint64_t start = kHeader;
        // A count of 0xFFFF means that the 16-bit field was too small; the real count is then the
        // first 8 bytes after the header, and the ids start at byte 24 instead of 16.
        if (n == 0xFFFF) {
            n = le(buf->data() + kHeader, 8);
            start += 8;
        }
        // Dividing the room avoids multiplying a count read from the file, which could overflow.
        // One 4096-byte page holds (4096 - 16) / 8 = 510 ids, or 509 with the long count.
        if (n > (buf->size() - start) / 8) {
            violation(where(meta_.freelist) + ": free list of " + std::to_string(n) +
                      " ids does not fit its pages");
            return;
        }
        for (uint64_t i = 0; i < n; ++i) {
            uint64_t id = le(buf->data() + start + 8 * i, 8);
            if (id < 2 || id >= hwm_) {
                violation("free page " + std::to_string(id) + ": out of range");
                continue;
            }
            if (state_[id] == kFree) {
                // A repeated id is reported and still counted below, as freePages counts entries.
                violation("page " + std::to_string(id) + ": twice on the free list");
            } else if (state_[id] == kUsed) {
                // At this point only the free list's own pages can be marked as used, the tree
                // being unread.
                violation("page " + std::to_string(id) + ": on the free list but in use");
                continue;
            }
            state_[id] = kFree;
            ++s_.freePages;
        }
    }

    // The views point into the page buffer or the inline image, which must outlive the element.
    // child is set for branch elements, flags and value for leaf elements.
    struct Elem {
        std::string_view key;
        std::string_view value;
        uint32_t flags = 0;
        uint64_t child = 0;
    };

    // The elements of a branch or leaf image of len bytes; none with a violation
    // when an element or its bytes lie outside.
    std::optional<std::vector<Elem>> elements(const unsigned char* img, uint64_t len, bool branch,
                                              const std::string& at) {
        uint64_t count = le(img + 10, 2);
        if (kHeader + count * kElement > len) {
            violation(at + ": " + std::to_string(count) + " elements do not fit");
            return std::nullopt;
        }
        std::vector<Elem> out(count);
        for (uint64_t i = 0; i < count; ++i) {
            const unsigned char* e = img + kHeader + i * kElement;
            uint64_t off = kHeader + i * kElement;
            Elem& el = out[i];
            uint64_t pos, ks, vs = 0;
            if (branch) {
                pos = le(e, 4);
                ks = le(e + 4, 4);
                el.child = le(e + 8, 8);
            } else {
                el.flags = static_cast<uint32_t>(le(e, 4));
                pos = le(e + 4, 4);
                ks = le(e + 8, 4);
                vs = le(e + 12, 4);
            }
            // Positions count from the element's own start. Element 1 sits at byte 32; with pos
            // 100, a 3-byte key and a 5-byte value, the key starts at 132, the value at 135, and
            // the page must have at least 140 bytes. The parts come from 32-bit fields, so the
            // 64-bit sum cannot wrap.
            if (off + pos + ks + vs > len) {
                violation(at + ": element " + std::to_string(i) + " points outside the page");
                return std::nullopt;
            }
            el.key = std::string_view(reinterpret_cast<const char*>(img + off + pos), ks);
            el.value = std::string_view(reinterpret_cast<const char*>(img + off + pos + ks), vs);
        }
        return out;
    }

    // Keys ascend strictly and stay inside the range the parent gives the page.
    void checkOrder(const std::vector<Elem>& els, const std::optional<std::string>& lo,
                    const std::optional<std::string>& hi, const std::string& at) {
        for (size_t i = 0; i < els.size(); ++i) {
            std::string_view k = els[i].key;
            if (k.empty()) violation(at + ": element " + std::to_string(i) + " has an empty key");
            // Equal neighbours fail as well, so duplicate keys are reported here. The comparison
            // is bytewise and unsigned.
            if (i > 0 && !(els[i - 1].key < k)) {
                // lo is inclusive and hi exclusive: with "c" and "m", the key "c" is accepted and
                // "m" is not.
                violation(at + ": keys out of order at element " + std::to_string(i));
            } else if ((lo && k < *lo) || (hi && !(k < *hi))) {
                violation(at + ": key of element " + std::to_string(i) +
                          " outside the range of its parent branch");
            }
        }
    }

    // Walks one page and, for a branch, its children depth first. level is 1 at the root of a
    // bucket's tree; lo and hi bound the keys, and none means unbounded. The page buffer stays
    // alive during the recursion because the elements view into it.
    void walkTree(uint64_t id, uint64_t level, const std::optional<std::string>& lo,
                  const std::optional<std::string>& hi) {
        if (level > kMaxTreeLevels) {
            violation(where(id) + ": tree deeper than " + std::to_string(kMaxTreeLevels) +
                      " levels");
            return;
        }
        auto buf = readPage(id);
        if (!buf) return;
        uint64_t overflow = le(buf->data() + 12, 4);
        if (!markUsed(id, overflow)) return;  // met before: do not walk it again
        s_.treeDepth = std::max(s_.treeDepth, level);
        uint16_t flags = static_cast<uint16_t>(le(buf->data() + 8, 2));
        std::string at = where(id);
        if (le(buf->data(), 8) != id)
            violation(at + ": header names page " + std::to_string(le(buf->data(), 8)));
        // The branch bit wins if both bits are set; it also selects the element layout that
        // elements() reads.
        bool branch = flags & kBranchFlag;
        if (!branch && !(flags & kLeafFlag)) {
            violation(at + ": expected a branch or leaf page, found " + typeName(flags));
            return;
        }
        s_.overflowPages += overflow;
        s_.pagedBytes += buf->size();
        auto els = elements(buf->data(), buf->size(), branch, at);
        if (!els) return;
        s_.usedBytes += kHeader + els->size() * kElement;
        checkOrder(*els, lo, hi, at);
        if (!branch) {
            ++s_.leafPages;
            leafElements(*els, at);
            return;
        }
        ++s_.branchPages;
        if (els->empty()) violation(at + ": branch page without elements");
        for (size_t i = 0; i < els->size(); ++i) {
            s_.usedBytes += (*els)[i].key.size();
            std::optional<std::string> childHi = hi;
            // A child's keys end before the next element's key, and the last child inherits the
            // page's own bound. With keys "a", "f", "m" and hi "t", the ranges are a to f, f to m
            // and m to t, upper ends excluded.
            if (i + 1 < els->size()) childHi = std::string((*els)[i + 1].key);
            walkTree((*els)[i].child, level + 1, std::string((*els)[i].key), childHi);
        }
    }

    // Counts pairs and descends into buckets, for leaf pages and inline images alike. It calls
    // walkTree or walkInline, which come back here for the next nesting level.
    void leafElements(const std::vector<Elem>& els, const std::string& at) {
        for (const Elem& el : els) {
            s_.usedBytes += el.key.size() + el.value.size();
            s_.keyBytes += el.key.size();
            if (!(el.flags & kBucketLeafFlag)) {
                ++s_.pairs;
                s_.valueBytes += el.value.size();
                continue;
            }
            ++s_.buckets;
            if (el.value.size() < kBucketHeader) {
                violation(at + ": bucket " + showName(el.key, false) + " has a short record");
                continue;
            }
            // Keeps this mutual recursion bounded. The bucket itself has been counted, but its
            // contents are not walked.
            if (path_.size() + 1 >= kMaxJsonDepth) {
                violation(at + ": buckets nested deeper than " + std::to_string(kMaxJsonDepth));
                continue;
            }
            // Pushed before descending so that messages from below name this bucket; the pop after
            // the walk must match it.
            path_.emplace_back(el.key);
            s_.nestingDepth = std::max<uint64_t>(s_.nestingDepth, path_.size());
            auto rec = reinterpret_cast<const unsigned char*>(el.value.data());
            uint64_t root = le(rec, 8);
            if (root != 0) {
                // A nested bucket has a tree of its own, so levels restart at 1 and the parent's
                // key range does not apply.
                walkTree(root, 1, std::nullopt, std::nullopt);
            } else {
                // Root 0 cannot be a tree page, so it marks a bucket whose single leaf image is
                // stored in the value itself.
                walkInline(rec + kBucketHeader, el.value.size() - kBucketHeader);
            }
            path_.pop_back();
        }
    }

    // Checks an image laid out like a leaf page but bounded by len instead of the page size. It
    // occupies no page of its own, so nothing is marked in state_.
    void walkInline(const unsigned char* img, uint64_t len) {
        ++s_.inlineBuckets;
        std::string at = "inline bucket " + showPath(path_, false);
        if (len < kHeader) {
            violation(at + ": page image too short");
            return;
        }
        uint16_t flags = static_cast<uint16_t>(le(img + 8, 2));
        if (!(flags & kLeafFlag)) {
            violation(at + ": expected a leaf page image, found " + typeName(flags));
            return;
        }
        auto els = elements(img, len, false, at);
        if (!els) return;
        checkOrder(*els, std::nullopt, std::nullopt, at);
        leafElements(*els, at);
    }

    // Borrowed from walkPages, which keeps it open until run() has returned.
    int fd_;
    PageWalk& out_;
    PageStats& s_;
    uint32_t P_ = 0;
    Meta meta_;
    // The high-water mark: valid page ids are below it, and state_ has one entry for each of them.
    uint64_t hwm_ = 0;
    std::vector<uint8_t> state_;
    Names path_;
    size_t dropped_ = 0;
};

}  // namespace

// Each byte is mixed in before the multiplication, which wraps modulo 2^64 by design. Empty input
// gives the starting value.
uint64_t fnv1a64(const unsigned char* p, size_t n) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (size_t i = 0; i < n; ++i) {
        h ^= p[i];
        h *= 0x100000001b3ULL;
    }
    return h;
}

// A failure to open is returned in error with the system's text, leaving the figures at zero.
PageWalk walkPages(const std::string& path) {
    PageWalk out;
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        out.error = std::strerror(errno);
        return out;
    }
    Walker(fd.get(), out).run();
    return out;
}

}  // namespace vornctl
