// Opening one file for the browser: read-only when asked or when the user cannot write
// it, waiting for its lock with a message on the screen that Esc gives up.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "term/term.h"
#include "vorn/vorn.h"

// How a file was opened.
struct FileOrigin {
    bool readOnly = false;
    bool live = false;     // opened without the lock (--live, or L at the lock's wait)
    bool created = false;  // the file did not exist before: opening it made it
    uint64_t txid = 0;     // the transaction the file was at when opened
};

struct OpenedFile {
    vorn::Result<std::unique_ptr<vorn::DB>> result;
    FileOrigin origin;
};

// True when the file exists and its user may not write it: no write permission, or no
// write bit at all (also for a user whom permissions do not stop, as a mark of intent).
bool fileIsReadOnly(const std::string& path);

// Opens path (created 0600 when missing, unless readOnly). While another program holds
// the lock the screen says "Waiting for PATH, locked by another program… (Esc to give
// up)"; the wait ends with ErrTimeout after timeout (none when 0 or less) or at Esc.
// With live, or after L at that message, the file is opened without any lock (read-only).
// Read-only, the shared lock is taken only while opening, then let go: the browser reads
// and follows the file as live, so that it never keeps a writer waiting.
OpenedFile openForBrowsing(term::Terminal& t, const std::string& path, bool readOnly,
                           std::chrono::nanoseconds timeout, bool live = false);

// After the browser of a file opened by openForBrowsing: true when the file was made by
// the opening and no transaction has been committed to it since.
bool leftUnwritten(const FileOrigin& f, vorn::DB& db);
