// The browser screen's state: mode dispatch, reloading and the footer message.
#include "screens/browser.h"

#include <utility>

BrowserScreen::BrowserScreen(term::Terminal& t, AppState& app, Clock clock)
    : term_(t), app_(app), clock_(std::move(clock)) {}

std::chrono::steady_clock::time_point BrowserScreen::now() const {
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

int BrowserScreen::handleKeyEvent(const term::Event& event) {
    if (mode_ == 0) mode_ = modeBrowse;
    if (mode_ == modeBrowse) return handleBrowseKeyEvent(event);
    if (mode_ & modeChange) return handleInputKeyEvent(event);
    if (mode_ & modeInsert) return handleInsertKeyEvent(event);
    if (mode_ == modeDelete) return handleDeleteKeyEvent(event);
    if (mode_ & modeExport) return handleExportKeyEvent(event);
    return BrowserScreenIndex;
}

void BrowserScreen::refreshDatabase() {
    if (app_.db == nullptr) return;
    if (!app_.memVorn) app_.memVorn = std::make_unique<TreeWindow>(*app_.db);
    app_.memVorn->reload();
    app_.loadProblem = app_.memVorn->problem();
}

void BrowserScreen::syncProblem() {
    // Damage is met when a read reaches it; it stays in the footer until a reload.
    if (model() != nullptr && !model()->problem().empty()) app_.loadProblem = model()->problem();
}

void BrowserScreen::work() {
    if (model() != nullptr) model()->countStep();
    syncProblem();
}
