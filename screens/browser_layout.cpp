// Dialogs fitted to the terminal as it is at each draw: a dialog that takes keys is
// always on the screen, shrunk when the terminal is small, and below the smallest size
// the screen says so and the dialog takes no keys but Esc and Ctrl-C.
#include <algorithm>

#include "screens/browser.h"
#include "text/width.h"
#include "wendle/util.h"

namespace {

// The smallest terminal a dialog fits in: its title and field, one row each.
constexpr int kMinWidth = 16;
constexpr int kMinHeight = 3;
constexpr const char* kTooSmall = "Terminal too small";

struct Rect {
    int x, y, w, h;
    bool compact;
};

// The rectangle wanted (the dialog's own geometry for this terminal) moved and shrunk
// until it lies on the screen; the two-row form when the whole box cannot.
Rect fit(Rect want, int W, int H) {
    Rect r = want;
    if (r.w > W) r.w = W - 1;
    if (r.x < 0) r.x = 0;
    if (r.x + r.w > W) r.x = std::max(0, W - r.w);
    if (r.y < 0 || r.y + r.h > H - 1) r.y = std::max(0, std::min(r.y, H - 1 - r.h));
    if (r.y + r.h <= H - 1 && r.w >= 20) return r;
    // Two rows across the whole width, so nothing of the tree shows beside the field.
    r.compact = true;
    r.w = W;
    r.x = 0;
    r.y = std::clamp(H / 2 - 1, 0, H - 2);
    r.h = 1;
    return r;
}

}  // namespace

void BrowserScreen::performLayout() {}

std::string BrowserScreen::titled(std::string head, std::string name, std::string tail) {
    title_ = DialogTitle{std::move(head), std::move(name), std::move(tail), {}};
    return title_.head + title_.name + title_.tail;
}

// A title too wide for its frame loses the middle of its name, so that both ends of a
// long path and the words around it still show; made again at each draw, so that it
// follows the terminal's size.
void BrowserScreen::fitTitle(int columns) {
    if (title_.head.empty() && title_.name.empty() && title_.tail.empty()) return;
    std::string* title = nullptr;
    if (overwriteAsked_ || mode_ == modeDelete || mode_ == modeCopyConfirm) {
        if (confirmModal_) title = &confirmModal_->title;
    } else if (inputModal_) {
        title = &inputModal_->title;
    }
    if (title == nullptr) return;
    const size_t cols = static_cast<size_t>(std::max(0, columns));
    const std::string whole = title_.head + title_.name + title_.tail;
    // Only the title these parts made: a dialog titled otherwise keeps its own.
    const size_t a = title->find_first_not_of(' ');
    const std::string drawn =
        a == std::string::npos ? "" : title->substr(a, title->find_last_not_of(' ') - a + 1);
    if (drawn != whole && drawn != title_.fitted) return;
    if (text::columns(whole) <= cols) {
        // The dialog's own centring does; a title cut for a smaller terminal is whole again.
        if (drawn != whole) *title = wendle::AlignText(whole, columns, wendle::AlignCenter);
        return;
    }
    const size_t around = text::columns(title_.head) + text::columns(title_.tail) + 1;
    if (around + 2 <= cols) {
        const size_t keep = cols - around;
        const std::string_view front = text::fitColumns(title_.name, keep - keep / 2);
        const std::string_view back =
            text::fitColumnsFromEnd(title_.name, keep - text::columns(front));
        title_.fitted =
            title_.head + std::string(front) + "\u2026" + std::string(back) + title_.tail;
    } else {
        title_.fitted = text::cutWithEllipsis(whole, cols);
    }
    *title = wendle::AlignText(title_.fitted, columns, wendle::AlignCenter);
}

bool BrowserScreen::dialogOpen() const {
    if (overwriteAsked_ || mode_ == modeDelete || mode_ == modeCopyConfirm) {
        return confirmModal_ != nullptr;
    }
    if ((mode_ & (modeChange | modeInsert | modeExport)) == 0) return false;
    return inputModal_ != nullptr && inputModal_->isVisible;
}

bool BrowserScreen::dialogTooSmall() const {
    return term_.width() < kMinWidth || term_.height() < kMinHeight;
}

void BrowserScreen::drawDialogs() {
    if (!dialogOpen()) {
        if (inputModal_) inputModal_->Draw(term_);  // hidden once cleared: draws nothing
        return;
    }
    const int W = term_.width();
    const int H = term_.height();
    if (dialogTooSmall()) {
        wendle::FillWithChar(term_, U' ', 0, 0, W - 1, H - 1, term::ColorWhite, term::ColorBlack);
        const std::string shown(text::fitColumns(kTooSmall, static_cast<size_t>(std::max(W, 0))));
        const int x = std::max(0, (W - static_cast<int>(text::columns(shown))) / 2);
        wendle::DrawStringAtPoint(term_, shown, x, H / 2, term::ColorWhite, term::ColorBlack);
        return;
    }
    Rect want{};
    if ((mode_ & modeInsert) && !overwriteAsked_) {
        const int iw = W <= 80 ? W - 1 : W / 2;
        want = Rect{W / 2 - iw / 2, H / 2 - 7, iw, 7, false};
    } else {
        editDialogRect(want.x, want.y, want.w, want.h);
        want.compact = false;
    }
    const Rect r = fit(want, W, H);
    fitTitle(r.compact ? r.w : r.w - 1);
    if (overwriteAsked_ || mode_ == modeDelete || mode_ == modeCopyConfirm) {
        confirmModal_->Place(r.x, r.y, r.w, r.h, r.compact);
        confirmModal_->Draw(term_);
    } else {
        inputModal_->Place(r.x, r.y, r.w, r.h, r.compact);
        inputModal_->Draw(term_);
    }
}
