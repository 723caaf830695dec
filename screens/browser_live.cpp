// Following a live file between keys: the look at the file, the reopening of a file
// replaced under its name, the cursor kept near its place, and the rows marked.
#include <algorithm>

#include "screens/browser.h"

std::chrono::milliseconds BrowserScreen::idleWait() {
    if (!live_) return std::chrono::milliseconds(-1);
    return LiveFollow::kTick;
}

// True asks for a redraw. Three causes are checked: something seen by followLook(), a changed
// number of marked rows, or a new second on the wall clock. With following stopped, only the first
// is skipped.
bool BrowserScreen::idle() {
    if (!live_) return false;
    const auto t = now();
    bool redraw = false;
    // This assigns redraw, so it must come before the checks that only set it to true.
    if (live_->following()) redraw = followLook(false);
    // A mark that runs out, and the header's "ago", are drawn again.
    size_t marks = 0;
    for (const Path& p : drawnRows_) marks += live_->marked(p, t) ? 1U : 0U;
    if (marks != marksShown_) redraw = true;
    marksShown_ = marks;
    const long sec = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count());
    if (sec != headerSecond_) {
        headerSecond_ = sec;
        redraw = true;
    }
    return redraw;
}

// Returns whether the screen must be drawn again. With nothing changed in the file, that is still
// so when the read error has just appeared or gone away.
bool BrowserScreen::followLook(bool force) {
    if (!live_ || !app_.db) return false;
    const vorn::LiveWatch::Seen seen = live_->look(now(), force);
    // Kept so that the message is set once, on the step from readable to broken, and not at each
    // look.
    const bool wasBroken = liveBroken_;
    liveBroken_ = static_cast<bool>(seen.err);
    if (liveBroken_ && !wasBroken) {
        setMessageWithTimeout("The file cannot be read: " + std::string(seen.err.message()) +
                                  "; the last screen stays",
                              std::chrono::nanoseconds(0));
    }
    if (!seen.changed) return liveBroken_ != wasBroken;
    if (seen.where == vorn::DB::Place::Replaced) {
        // On success this replaces live_ and places the cursor itself, hence the return before
        // keepCursorNear().
        reopenReplaced();
        return true;
    }
    if (seen.where == vorn::DB::Place::Removed) {
        setMessageWithTimeout("The file was removed; still reading it as it was",
                              std::chrono::nanoseconds(0));
    }
    keepCursorNear();
    return true;
}

void BrowserScreen::toggleFollowing() {
    if (!live_) {
        setMessage("Following is for a file opened live (--live)");
        return;
    }
    live_->setFollowing(!live_->following());
    if (live_->following()) {
        (void)followLook(true);
        setMessage("Following the file");
    } else {
        setMessage("Following stopped; f resumes, Ctrl-R reloads");
    }
}

void BrowserScreen::reopenReplaced() {
    vorn::Options o;
    o.Live = true;
    const std::string path = app_.db->Path();
    // Until this open succeeds nothing is touched: on failure the old handle, tree and follower
    // stay in use.
    auto r = vorn::Open(path, 0600, &o);
    if (r.err) {
        setMessageWithTimeout(
            "The file was replaced and cannot be opened: " + std::string(r.err.message()),
            std::chrono::nanoseconds(0));
        return;
    }
    auto fresh = std::make_unique<TreeWindow>(*r.value);
    if (model()) {
        for (const Path& p : model()->expandedPaths()) fresh->setExpanded(p, true);
    }
    fresh->reload();
    // The old model and handle go only after the new ones are in place.
    std::unique_ptr<vorn::DB> old = std::move(app_.reopened);
    // The former handle lives in old to the end of the function; assigning over it here would
    // destroy it while the old tree and follower were still in place.
    app_.reopened = std::move(r.value);
    app_.db = app_.reopened.get();
    app_.memVorn = std::move(fresh);
    app_.loadProblem = app_.memVorn->problem();
    live_ = std::make_unique<LiveFollow>(*app_.db);
    liveDb_ = app_.db;
    // liveRows() can return lastRows_, which would still be rows of the replaced file.
    lastRows_.clear();
    keepCursorNear();
    setMessageWithTimeout("The file was replaced by another; reopened it", std::chrono::seconds(5));
}

// Acts only when the cursor's item is gone. With a, b, c, d drawn and b gone, the cursor goes to
// c, else d, and to a only when neither is visible. If no drawn row is left, it stays.
void BrowserScreen::keepCursorNear() {
    TreeWindow* m = model();
    if (!m || currentPath_.empty() || m->kind(currentPath_) != ItemKind::None) return;
    const auto at = std::find(drawnRows_.begin(), drawnRows_.end(), currentPath_);
    if (at == drawnRows_.end()) return;
    // The next row drawn before, else the one above, that is still there.
    for (auto it = at + 1; it != drawnRows_.end(); ++it) {
        if (m->isVisible(*it)) {
            currentPath_ = *it;
            return;
        }
    }
    for (auto it = at; it != drawnRows_.begin();) {
        --it;
        if (m->isVisible(*it)) {
            currentPath_ = *it;
            return;
        }
    }
}

// The tree and live_ must exist. When the old rows are returned, the marks and shownTx_ stay as
// they were too, so liveHeader() still names the state on screen.
std::vector<TreeRow> BrowserScreen::liveRows(std::vector<TreeRow> rows, size_t n) {
    TreeWindow& m = *model();
    if (m.tooFast() || (liveBroken_ && rows.empty())) return lastRows_;
    live_->rowsDrawn(rows, m.stateTx(), rows.size() >= n, now());
    if (m.stateTx() != 0) shownTx_ = m.stateTx();
    lastRows_ = rows;
    return rows;
}

void BrowserScreen::markRow(int y) {
    // A colour in the first column, which a row leaves blank; a star without colours.
    if (term_.colors() >= 8) {
        term_.setCell(0, y, U' ', term::ColorBlack, term::ColorYellow);
    } else {
        term_.setCell(0, y, U'*', style_.defaultFg, style_.defaultBg);
    }
}

std::string BrowserScreen::liveHeader() const {
    return live_->header(shownTx_, std::chrono::system_clock::now());
}
