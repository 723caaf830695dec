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
    if (overwriteAsked_ || mode_ == modeDelete || mode_ == modeCopyConfirm) {
        confirmModal_->Place(r.x, r.y, r.w, r.h, r.compact);
        confirmModal_->Draw(term_);
    } else {
        inputModal_->Place(r.x, r.y, r.w, r.h, r.compact);
        inputModal_->Draw(term_);
    }
}
