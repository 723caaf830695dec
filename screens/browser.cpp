// The browser screen's state: mode dispatch, reloading and the footer message.
#include "screens/browser.h"

#include <algorithm>
#include <utility>

#include "screens/keys.h"
#include "wendle/util.h"

BrowserScreen::BrowserScreen(term::Terminal& t, AppState& app, Clock clock)
    : term_(t), app_(app), clock_(std::move(clock)), currentPath_(app.cursor) {}

std::chrono::steady_clock::time_point BrowserScreen::now() const {
    // An empty clock_ falls back to the steady clock; a clock given to the constructor decides
    // message times instead.
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void BrowserScreen::setMessage(std::string msg) {
    setMessageWithTimeout(std::move(msg), std::chrono::seconds(2));
}

void BrowserScreen::setMessageWithTimeout(std::string msg, std::chrono::nanoseconds timeout) {
    message_ = std::move(msg);
    messageTime_ = now();
    messageTimeout_ = timeout;
    standingMessage_ = false;
}

void BrowserScreen::clearMessage() {
    message_.clear();
    messageTimeout_ = std::chrono::nanoseconds(-1);
    standingMessage_ = false;
}

// The order of the tests matters: the mouse comes first, then a running search, which swallows
// keys before the mode is looked at, then the modes with handlers of their own, and last the
// dialogs.
int BrowserScreen::handleKeyEvent(const term::Event& event) {
    if (mode_ == 0) mode_ = modeBrowse;
    // The value view takes its own wheel.
    if (event.type == term::EventType::Mouse && mode_ != modeValueView) {
        return handleMouseEvent(event);
    }
    if (search_) {
        // A running search takes no other key than the one that stops it.
        if (event.key == term::KeyEsc || event.key == term::KeyCtrlC) {
            search_.reset();
            setMessage("Search cancelled");
        }
        return BrowserScreenIndex;
    }
    if (mode_ == modeSearchPrompt || mode_ == modeJumpPrompt || mode_ == modeFilterPrompt) {
        return handlePromptKeyEvent(event);
    }
    if (mode_ == modeSpace) return handleSpaceKeyEvent(event);
    if (mode_ == modeValueView) {
        // A missing view, or one that answers false to the key, ends the mode: the view is freed
        // and browsing resumes.
        if (!valueView_ || !valueView_->handleKeyEvent(event)) {
            valueView_.reset();
            mode_ = modeBrowse;
        }
        return BrowserScreenIndex;
    }
    if (mode_ == modeBrowse) return handleBrowseKeyEvent(event);
    // In every dialog Ctrl-C does what Esc does: cancel, or answer no.
    term::Event e = event;
    // The key is rewritten in a copy, as event is const, so the dialog handlers below need to know
    // only Esc.
    if (actionFor(KeyMode::Dialog, e) == Action::Cancel) {
        e.key = term::KeyEsc;
        e.ch = 0;
    }
    // The & tests take every mode that shares a bit with the mask, so one handler serves a group
    // of modes; the == tests take a single mode.
    if (mode_ & modeChange) return handleInputKeyEvent(e);
    if (mode_ & modeInsert) return handleInsertKeyEvent(e);
    if (mode_ == modeDelete) return handleDeleteKeyEvent(e);
    if (mode_ == modeCopyConfirm) return handleCopyConfirmKeyEvent(e);
    if (mode_ & modeExport) return handleExportKeyEvent(e);
    return BrowserScreenIndex;
}

void BrowserScreen::refreshDatabase() {
    if (app_.db == nullptr) return;
    // The window is made only once. Later refreshes reuse it, so its expanded buckets and marks
    // outlive the reload.
    if (!app_.memVorn) app_.memVorn = std::make_unique<TreeWindow>(*app_.db);
    TreeWindow& m = *app_.memVorn;
    m.reload();
    // Open buckets are counted again, before they are drawn, with progress; one whose
    // count is stopped is closed.
    const Path cursor = currentPath_;
    // Takes the prefixes of the cursor's path from the top down: for a/b/c these are a, a/b and
    // a/b/c. Expanded buckets off this path are not counted here.
    for (size_t n = 1; n <= cursor.size(); ++n) {
        const Path p(cursor.begin(), cursor.begin() + static_cast<long>(n));
        if (m.expanded(p) && !m.finishCount(p, progressInFooter("Reading the bucket (pages)"))) {
            m.setExpanded(p, false);
        }
    }
    // Read after the counts, so that damage met while counting is included.
    app_.loadProblem = m.problem();
}

void BrowserScreen::syncProblem() {
    // Damage is met when a read reaches it; it stays in the footer until a reload.
    if (model() != nullptr && !model()->problem().empty()) app_.loadProblem = model()->problem();
}

// Each call advances one job, the first in this order that is active; those further down wait
// until it is finished. Space mode returns even when space_ is empty, so nothing below it runs in
// that mode.
void BrowserScreen::work() {
    if (mode_ == modeValueView && valueView_ && valueView_->busy()) {
        valueView_->work();
        return;
    }
    if (mode_ == modeSpace) {
        if (space_) space_->work();
        return;
    }
    if (search_) {
        searchStep();
        return;
    }
    if (deleteCount_) {
        deleteCountStep();
        return;
    }
    if (model() != nullptr && model()->filter() != nullptr && !model()->filter()->done()) {
        filterStep();
        return;
    }
    if (model() != nullptr) {
        // The walk for a position goes on only when no count is pending.
        if (model()->countPending()) {
            model()->countStep();
        } else {
            model()->positionStep();
        }
    }
    syncProblem();
}

// The returned function captures this, so it must not outlive the screen. Its delay runs from this
// call, not from the first report of progress.
Progress BrowserScreen::progressInFooter(std::string what) {
    const auto start = std::chrono::steady_clock::now();
    return [this, start, what = std::move(what)](uint64_t items) {
        // Until the delay is over nothing is drawn and no key is read, so a short job leaves the
        // footer alone.
        if (std::chrono::steady_clock::now() - start < progressDelay_) return true;
        std::string line = what + ": " + std::to_string(items) + " items done (Esc cancels)";
        // Pads the line to the full width to cover the old footer, or cuts it: at width 80, a line
        // of 50 characters gets 30 blanks. The max keeps a negative width from becoming a huge
        // size_t.
        line.resize(static_cast<size_t>(std::max(0, term_.width())), ' ');
        wendle::DrawStringAtPoint(term_, line, 0, term_.height() - 1, style_.defaultFg,
                                  style_.defaultBg);
        term_.flush();
        // Keys that come meanwhile are dropped: they were meant for a screen not shown.
        for (term::Event e = term_.pollEventFor(std::chrono::milliseconds(0));
             e.type != term::EventType::None;
             e = term_.pollEventFor(std::chrono::milliseconds(0))) {
            if (e.type == term::EventType::Key && e.key == term::KeyEsc) return false;
            // An error event ends the polling, as the terminal might go on reporting it; the job
            // itself continues.
            if (e.type == term::EventType::Error) break;
        }
        return true;
    };
}
