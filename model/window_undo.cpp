// The window's side of undo: what an edit touched, kept before and after it.
#include "model/window.h"
#include "vorn/vorn.h"

void TreeWindow::recordNext(std::string what, std::vector<Path> touched) {
    // A second call before the edit replaces the first record; the two are not joined.
    record_ = Record{std::move(what), std::move(touched)};
}

bool TreeWindow::takeAll(const std::vector<Path>& paths, size_t limit, std::vector<Snapshot>& out,
                         size_t& memory, bool measureOnly) {
    out.clear();
    memory = 0;
    bool fits = true;
    vorn::Error err = db_.View([&](vorn::Tx& tx) -> vorn::Error {
        for (const Path& p : paths) {
            Snapshot s;
            size_t measured = 0;
            // The snapshot gets only the room left. The subtraction cannot wrap below zero,
            // because a total above limit has already ended the loop further down.
            if (!takeSnapshot(tx, p, limit - memory, s, measureOnly ? &measured : nullptr)) {
                fits = false;
                return tx.Err();
            }
            // measured stays 0 unless measureOnly passes its address. The path's own size and its
            // names' capacity count too.
            memory += s.memory() + measured + sizeof(Path);
            for (const auto& n : p) memory += n.capacity();
            if (memory > limit) {
                fits = false;
                return {};
            }
            out.push_back(std::move(s));
        }
        return tx.Err();
    });
    // A failed read also answers false, so false does not always mean too large.
    if (err) {
        noteDamage(err);
        return false;
    }
    return fits;
}

bool TreeWindow::undoFits(const std::vector<Path>& touched) {
    std::vector<Snapshot> s;
    size_t memory = 0;
    return takeAll(touched, undo_.room(), s, memory, true);
}

vorn::Result<std::string> TreeWindow::undo() {
    auto r = undo_.undo(db_);
    // After an error the cached rows and counts are kept.
    if (!r.err) reload();
    return r;
}

vorn::Result<std::string> TreeWindow::redo() {
    auto r = undo_.redo(db_);
    if (!r.err) reload();
    return r;
}
