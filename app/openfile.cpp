#include "app/openfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "text/width.h"
#include "wendle/util.h"

namespace {

// One try at the lock, as short as the engine allows: a locked file answers ErrTimeout
// after one pause, so the screen can be kept alive between tries.
constexpr std::chrono::nanoseconds kOneTry{1};

void showWaiting(term::Terminal& t, const std::string& path) {
    t.clear(term::ColorWhite, term::ColorBlack);
    const std::string msg =
        "Waiting for " + path + ", locked by another program\u2026 (Esc to give up)";
    // Wrapped by columns, so a long path is seen whole.
    const size_t w = static_cast<size_t>(std::max(t.width(), 1));
    std::string_view rest = msg;
    int y = t.height() / 2;
    for (; !rest.empty() && y < t.height(); ++y) {
        std::string_view row = text::fitColumns(rest, w);
        if (row.empty()) row = rest.substr(0, 1);  // a wide character in one column
        wendle::DrawStringAtPoint(t, row, 0, y, term::ColorWhite, term::ColorBlack);
        rest.remove_prefix(row.size());
    }
    // The way in that keeps nobody waiting, on a line of its own below.
    wendle::DrawStringAtPoint(t, "L: look at it live, without the lock", 0, y + 1, term::ColorWhite,
                              term::ColorBlack);
    t.flush();
}

uint64_t currentTxid(vorn::DB& db) {
    uint64_t id = 0;
    (void)db.View([&](vorn::Tx& tx) -> vorn::Error {
        id = tx.ID();
        return {};
    });
    return id;
}

}  // namespace

bool fileIsReadOnly(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if ((st.st_mode & 0222) == 0) return true;
    return ::access(path.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS);
}

OpenedFile openForBrowsing(term::Terminal& t, const std::string& path, bool readOnly,
                           std::chrono::nanoseconds timeout, bool live) {
    OpenedFile f;
    FileOrigin& o = f.origin;
    struct stat st {};
    const bool existed = ::stat(path.c_str(), &st) == 0;
    o.readOnly = live || readOnly || fileIsReadOnly(path);
    o.live = live;
    if (o.readOnly && !existed) {
        // Read-only makes nothing: a missing file is an error, not a new empty file.
        f.result.err = vorn::errorf("open %s: %s", path.c_str(), std::strerror(ENOENT));
        return f;
    }
    o.created = !existed;
    vorn::Options options{};
    options.ReadOnly = o.readOnly;
    options.Timeout = kOneTry;
    // Read-only beside a writer: the lock for the opening only, then read as live.
    options.Live = o.readOnly;
    options.LockWhileOpening = !live;
    const auto start = std::chrono::steady_clock::now();
    bool shown = false;
    for (;;) {
        f.result = vorn::Open(path, 0600, &options);
        if (f.result.err != vorn::ErrTimeout) break;
        if (timeout.count() > 0 && std::chrono::steady_clock::now() - start >= timeout) break;
        if (!shown) {
            showWaiting(t, path);
            shown = true;
        }
        // Esc gives up as the time-out would; a resize redraws the message.
        const term::Event ev = t.pollEventFor(std::chrono::milliseconds(50));
        if (ev.type == term::EventType::Key && ev.key == term::KeyEsc) break;
        if (ev.type == term::EventType::Key && ev.key == 0 && (ev.ch == U'L' || ev.ch == U'l')) {
            // Look at it without the lock: read-only, the owner never waits.
            o.readOnly = o.live = true;
            options.Live = true;
            options.LockWhileOpening = false;
        }
        if (ev.type == term::EventType::Resize) showWaiting(t, path);
    }
    if (f.result.err) {
        // Only a file this opening made goes again; one that was there stays.
        if (f.result.err == vorn::ErrTimeout) o.created = false;
        return f;
    }
    o.txid = currentTxid(*f.result.value);
    return f;
}

bool leftUnwritten(const FileOrigin& f, vorn::DB& db) {
    return f.created && !f.readOnly && currentTxid(db) == f.txid;
}
