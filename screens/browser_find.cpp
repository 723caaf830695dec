// Finding and reading: the search and go-to prompts, the value view, copying, the hex
// toggle and the mouse.
#include <algorithm>
#include <chrono>

#include "decode/decode.h"
#include "model/complete.h"
#include "model/paths.h"
#include "model/value.h"
#include "screens/browser.h"
#include "screens/keys.h"
#include "text/hex.h"
#include "text/utf8.h"
#include "text/width.h"
#include "wendle/inputfield.h"
#include "wendle/util.h"

namespace {

// Items a search step looks at before it checks the clock.
constexpr uint64_t kSearchBatch = 500'000;
// A step stops after this long, so a key waits no more than that for its answer.
constexpr auto kSearchSlice = std::chrono::milliseconds(30);
// Larger values are not put on the clipboard.
constexpr size_t kCopyLimit = size_t{1} << 20;
constexpr const char* kCopyControlQuestion = "the value holds control characters: copy anyway? y/n";

// Valid UTF-8 without control characters: shown as it is even with the hex toggle on.
bool printableText(std::string_view s) {
    // Goes by whole characters, moving on by the decoded length. Invalid UTF-8, anything below
    // 0x20, and 0x7F to 0x9F end it with false, so a tab or a line break also makes the text
    // unprintable.
    for (size_t pos = 0; pos < s.size();) {
        const text::Decoded d = text::decodeUtf8(s, pos);
        if (d.invalid || d.cp < 0x20 || (d.cp >= 0x7F && d.cp < 0xA0)) return false;
        pos += d.len;
    }
    return true;
}

}  // namespace

bool BrowserScreen::printableBytes(std::string_view bytes) {
    return printableText(bytes);
}

// The hex form is used only when the toggle is on and the bytes are not printable; with the toggle
// off the bytes are handed back unchanged, whatever they hold.
std::string BrowserScreen::shown(std::string_view bytes) const {
    if (!hex_ || printableText(bytes)) return std::string(bytes);
    return "0x" + text::hexEncode(bytes);
}

bool BrowserScreen::allKeysEightBytes(const Path& bucket) const {
    // From the bucket's count, which every open bucket has: no limit on its size, and
    // until it is counted to the end its keys are spelled in hex, never wrongly as numbers.
    return model() != nullptr && !bucket.empty() && model()->allKeysOfSize(bucket, 8);
}

// Whether the name is shown as a number: hex must be on, the name must be 8 unprintable bytes
// inside a bucket, and the keys beside it must all be 8 bytes long too. An 8-letter name such as
// "accounts" stays text. The cheap tests come before the question to the model.
bool BrowserScreen::numbered(const Path& path) const {
    if (!hex_ || path.size() < 2) return false;
    const std::string& name = path.back();
    return name.size() == 8 && !printableText(name) &&
           allKeysEightBytes(Path(path.begin(), path.end() - 1));
}

std::string BrowserScreen::shownName(const Path& path) const {
    if (path.empty()) return {};
    const std::string& name = path.back();
    // A binary 16-byte key with a UUID's version and variant bits reads as one.
    if (hex_ && !printableText(name)) {
        if (auto u = decode::uuidName(name)) return *u;
    }
    // The order decides the spelling: a UUID first, then "#" and the number, then what shown makes
    // of the bytes. An 8-byte key whose bucket is not known to hold only such keys ends up in hex.
    if (numbered(path)) return "#" + std::to_string(eightByteValue(name));
    return shown(name);
}

std::string BrowserScreen::copiedPath(const Path& path) const {
    // In the go-to prompt's spelling, numbers where the tree shows them, so that a paste
    // into it goes back to the same item.
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
        if (i > 0) out += '/';
        // The path down to this name, not the name alone, because numbered also looks at the
        // bucket that holds it. For a/b/c the rounds use a, then a/b, then a/b/c.
        const Path upTo(path.begin(), path.begin() + static_cast<long>(i) + 1);
        out += numbered(upTo) ? shownName(upTo) : typedName(path[i]);
    }
    return out;
}

std::string BrowserScreen::shownPath(const Path& path) const {
    // Each name as its row in the tree spells it.
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
        if (i > 0) out += kArrow;
        out += shownName(Path(path.begin(), path.begin() + static_cast<long>(i) + 1));
    }
    return out;
}

// Opens an empty prompt for the given mode. The history position starts one past the newest entry,
// which stands for the line being typed, and the completion state of an earlier prompt is cleared.
void BrowserScreen::startPrompt(int mode) {
    const int w = term_.width();
    prompt_ = std::make_unique<wendle::InputField>(wendle::CreateInputField(
        0, term_.height() - 2, std::max(1, w - 1), 0, style_.defaultFg, style_.defaultBg));
    mode_ = mode;
    historyPos_ = promptHistory_[historyOf(mode)].size();
    historyDraft_.clear();
    promptNote_.clear();
    tabArmed_ = false;
}

// The prompt's own row: "/" or ":" and the typed text with the cursor in it, scrolled
// sideways to keep the cursor in view; a completion's note on the row above.
void BrowserScreen::drawPrompt(const Style& style) {
    if (!prompt_) return;
    const int w = term_.width();
    const int y = term_.height() - 1;
    wendle::FillWithChar(term_, U' ', 0, y, w - 1, y, style.defaultFg, style.defaultBg);
    // Any mode other than search and go-to gets the filter's backslash.
    wendle::DrawStringAtPoint(term_,
                              mode_ == modeSearchPrompt ? "/"
                              : mode_ == modeJumpPrompt ? ":"
                                                        : "\\",
                              0, y, style.defaultFg, style.defaultBg);
    // The field draws its text one row and one column inside its corner.
    prompt_->x = 0;
    // Place, width and colours are set again on each draw, so the field follows a resized
    // terminal. On 24 rows y is 23 and the field's corner is at row 22, which puts the text on row
    // 23, just right of the sign.
    prompt_->y = y - 1;
    prompt_->width = std::max(1, w - 1);
    prompt_->fg = style.defaultFg;
    prompt_->bg = style.defaultBg;
    prompt_->cursorFg = style.defaultBg;
    prompt_->cursorBg = style.defaultFg;
    prompt_->Draw(term_);
    if (promptNote_.empty() || y < 1) return;
    std::string note(promptNote_);
    const auto cols = static_cast<size_t>(std::max(0, w));
    if (text::columns(note) > cols) {
        // The width is counted in columns, not bytes, and one column is kept for the ellipsis: on
        // 80 columns the note is cut to at most 79.
        note = std::string(text::fitColumns(note, cols > 0 ? cols - 1 : 0)) + "\u2026";
    }
    wendle::FillWithChar(term_, U' ', 0, y - 1, w - 1, y - 1, style.titleFg, style.titleBg);
    wendle::DrawStringAtPoint(term_, note, 0, y - 1, style.titleFg, style.titleBg);
}

// With entries a and b and "x" typed, the position is 2. Going back stores x as the draft and
// shows b, then a, and stops there; going forward shows b, then x again, and stops. The draft is
// saved only when leaving the typed line, so edits made to an older entry do not replace it.
void BrowserScreen::walkHistory(int step) {
    const std::vector<std::string>& h = promptHistory_[historyOf(mode_)];
    if (step < 0) {
        if (historyPos_ == 0) return;
        if (historyPos_ >= h.size()) historyDraft_ = prompt_->GetValue();
        prompt_->SetValue(h[--historyPos_]);
    } else {
        if (historyPos_ >= h.size()) return;
        ++historyPos_;
        prompt_->SetValue(historyPos_ == h.size() ? historyDraft_ : h[historyPos_]);
    }
    // The cursor is counted from the end of the text, so 0 puts it after the last character.
    prompt_->cursor = 0;
}

// Completes the name to the left of the cursor and keeps the text to its right. The part before
// the last separator is the bucket to look in, the rest is the beginning of the name. Any text it
// cannot parse leaves the field as it was, with a note on why.
void BrowserScreen::completeInPrompt() {
    if (app_.db == nullptr) return;
    const std::string value = prompt_->GetValue();
    // The cursor is 0 or negative, and the clamp keeps it within the text. With "ab/cde" and the
    // cursor at -3, fromEnd is 3, before is "ab/" and after is "cde".
    const size_t fromEnd =
        static_cast<size_t>(-std::clamp(prompt_->cursor, -static_cast<int>(value.size()), 0));
    const std::string before = value.substr(0, value.size() - fromEnd);
    const std::string after = value.substr(value.size() - fromEnd);
    // The name being typed starts after the last "/" that is not escaped.
    size_t slash = std::string::npos;
    for (size_t i = 0; i < before.size(); ++i) {
        // A backslash takes the next character with it, so an escaped slash does not split. In
        // a\/b/c the slash at 2 is skipped and the one at 4 is the separator.
        if (before[i] == '\\') {
            ++i;
        } else if (before[i] == '/') {
            slash = i;
        }
    }
    Path bucket;
    if (slash != std::string::npos) {
        const std::optional<Path> p = parseTypedPath(std::string_view(before).substr(0, slash));
        if (!p) {
            promptNote_ = "Not a path: " + before.substr(0, slash);
            return;
        }
        bucket = *p;
    }
    const std::string partialText = slash == std::string::npos ? before : before.substr(slash + 1);
    std::string partial;
    // The typed text is turned into the bytes of a name first, since an escape is longer than the
    // byte it stands for. It must be exactly one name; with nothing typed, partial stays empty.
    if (!partialText.empty()) {
        const std::optional<Path> p = parseTypedPath(partialText);
        if (!p || p->size() != 1) {
            promptNote_ = "Not a name: " + partialText;
            return;
        }
        partial = p->front();
    }
    // As many as the row can show, and one to tell there are more.
    const size_t limit = static_cast<size_t>(std::max(1, term_.width() / 2));
    const Completion c = completeName(*app_.db, bucket, partial, limit);
    if (c.err) {
        promptNote_ = "Cannot complete: " + std::string(c.err.message());
        return;
    }
    if (c.names.empty()) {
        promptNote_ = "No name starts with '" + partialText + "'";
        tabArmed_ = false;
        return;
    }
    // Something can be added: with alpha and alpine in the bucket, "al" becomes "alp". The name is
    // written back with its escapes and the cursor stays in front of the old right-hand text. If
    // several names remain, the list is armed, so the next Tab shows them.
    if (c.common.size() > partial.size()) {
        const std::string head = slash == std::string::npos ? "" : before.substr(0, slash + 1);
        prompt_->SetValue(head + typedName(c.common) + after);
        prompt_->cursor = -static_cast<int>(after.size());
        tabArmed_ = c.names.size() > 1 || c.more;
        return;
    }
    if (c.names.size() == 1 && !c.more) {
        promptNote_ = "The only name: " + typedName(c.names.front());
        return;
    }
    // Nothing can be added and several names fit: the first Tab only arms the list, the second
    // shows it. Any other key disarms it in handlePromptKeyEvent.
    if (!tabArmed_) {
        tabArmed_ = true;
        return;
    }
    std::string list;
    for (const std::string& n : c.names) {
        if (!list.empty()) list += "  ";
        list += typedName(n);
    }
    if (c.more) list += "  \u2026";
    promptNote_ = std::move(list);
}

// Keys reach the field only when they are none of the prompt's own actions. On accept the prompt
// is closed first and the typed text is then used as a filter, a path or a search.
int BrowserScreen::handlePromptKeyEvent(const term::Event& e) {
    const Action a = actionFor(KeyMode::Prompt, e);
    if (a != Action::Complete) {
        promptNote_.clear();
        tabArmed_ = false;
    }
    if (a == Action::Cancel || e.key == term::KeyCtrlC) {
        const bool filter = mode_ == modeFilterPrompt;
        prompt_.reset();
        mode_ = modeBrowse;
        if (filter) clearFilter();  // Esc on the filter's prompt: no filter
        return BrowserScreenIndex;
    }
    if (a == Action::Complete) {
        // Never text: in the search prompt a Tab does nothing.
        if (mode_ == modeJumpPrompt) completeInPrompt();
        return BrowserScreenIndex;
    }
    if (a == Action::HistoryBack || a == Action::HistoryForward) {
        walkHistory(a == Action::HistoryBack ? -1 : 1);
        return BrowserScreenIndex;
    }
    if (a != Action::Accept) {
        prompt_->HandleEvent(e);
        return BrowserScreenIndex;
    }
    // Text and mode are copied out before the prompt is destroyed and mode_ goes back to browsing,
    // because the history and the choice below still need both.
    const std::string typed = prompt_->GetValue();
    const int mode = mode_;
    prompt_.reset();
    mode_ = modeBrowse;
    // An accepted empty filter removes the filter; an empty search or go-to only closes the
    // prompt.
    if (mode == modeFilterPrompt && typed.empty()) {
        clearFilter();
        return BrowserScreenIndex;
    }
    if (typed.empty()) return BrowserScreenIndex;
    std::vector<std::string>& history = promptHistory_[historyOf(mode)];
    // Only a repeat of the newest entry is left out. The text is stored before it is parsed, so
    // one that turns out to be malformed can be called back and corrected.
    if (history.empty() || history.back() != typed) history.push_back(typed);
    if (mode == modeFilterPrompt) {
        applyFilter(typed);
        return BrowserScreenIndex;
    }
    if (mode == modeJumpPrompt) {
        jumpTo(typed);
        return BrowserScreenIndex;
    }
    const std::optional<SearchQuery> q = SearchQuery::parse(typed);
    if (!q) {
        setMessage("Not a search: " + typed + " (\\xHH is a byte, \\\\ a backslash)");
        return BrowserScreenIndex;
    }
    lastQuery_ = q;
    startSearch(*q, true);
    return BrowserScreenIndex;
}

void BrowserScreen::startSearch(const SearchQuery& q, bool forward) {
    if (app_.db == nullptr) return;
    search_ = std::make_unique<Searcher>(*app_.db, q, currentPath_, forward);
    // Set before the first step, which already compares it with the delay before progress is
    // shown.
    searchStart_ = now();
    // The first slice at once: a short search is done before the next draw.
    searchStep();
}

void BrowserScreen::searchStep() {
    if (!search_) return;
    const auto until = std::chrono::steady_clock::now() + kSearchSlice;
    Searcher::Status st = Searcher::Status::Running;
    // The clock is read only between batches, so a batch that has begun is always finished and a
    // step can run somewhat past its slice. Any status but Running ends the loop.
    while (st == Searcher::Status::Running && std::chrono::steady_clock::now() < until) {
        st = search_->step(kSearchBatch);
    }
    switch (st) {
        case Searcher::Status::Running:
            // Progress appears only once the search has lasted this long, so a quick one shows no
            // counts. The search is kept and goes on with the next step.
            if (now() - searchStart_ >= progressDelay_) {
                setMessageWithTimeout("Searching: " + std::to_string(search_->bucketsSeen()) +
                                          " buckets, " + std::to_string(search_->itemsSeen()) +
                                          " items looked at (Esc cancels)",
                                      std::chrono::nanoseconds(-1));
            }
            return;
        case Searcher::Status::Found:
            goTo(search_->match());
            if (search_->wrapped()) {
                setMessage("Search wrapped around");
            } else {
                clearMessage();
            }
            break;
        case Searcher::Status::NotFound:
            setMessage("No match");
            break;
        case Searcher::Status::Failed:
            setMessage("Search stopped: " + std::string(search_->error().message()));
            break;
    }
    // Released only here, after the match, the wrap and the error have been read from it. The
    // Running case returns earlier and keeps it.
    search_.reset();
}

void BrowserScreen::goTo(const Path& path) {
    TreeWindow* m = model();
    if (m == nullptr || path.empty()) return;
    // A place the filter does not show ends the filter: the cursor is never on a hidden row.
    if (m->filter() != nullptr && !m->isVisible(path)) {
        m->setFilter(nullptr);
        setMessage("Filter cleared: the item is not among its matches");
    }
    // Opens the buckets above the target from the outside in: for a/b/c first a, then a/b, but not
    // c itself. If a count is cancelled the cursor stays where it was, while the buckets opened so
    // far stay open.
    for (size_t n = 1; n < path.size(); ++n) {
        const Path up(path.begin(), path.begin() + static_cast<long>(n));
        if (!m->expanded(up)) {
            // Its nested buckets must be known before it opens (a count of its pages).
            if (!m->counted(up) && !m->finishCount(up, progressInFooter("Reading the bucket"))) {
                setMessage("Cancelled.");
                return;
            }
            m->setExpanded(up, true);
        }
    }
    currentPath_ = path;
}

void BrowserScreen::jumpTo(std::string_view typed) {
    if (app_.db == nullptr) return;
    const std::optional<Path> path = parseTypedPath(typed);
    if (!path) {
        setMessage("Not a path: " + std::string(typed) +
                   " (names split by /; \\/ is a slash, \\\\ a backslash, \\xHH a byte)");
        return;
    }
    const JumpTarget t = resolveJump(*app_.db, *path);
    if (t.err) {
        setMessage("Cannot go to " + std::string(typed) + ": " + std::string(t.err.message()));
        return;
    }
    // No error and no path means there was nothing to go to, which is told apart from an inexact
    // hit: that one moves the cursor and names both the item asked for and the one reached.
    if (t.path.empty()) {
        setMessage("Nothing at or after " + std::string(typed));
        return;
    }
    goTo(t.path);
    if (!t.exact) {
        setMessage("No item " + shown(path->back()) + "; went to the next, " +
                   shown(t.path.back()));
    }
}

bool BrowserScreen::startValueView() {
    TreeWindow* m = model();
    if (m == nullptr || app_.db == nullptr || m->kind(currentPath_) != ItemKind::Pair) {
        setMessage("Only a pair has a value to view");
        return false;
    }
    vorn::DB* db = app_.db;
    const Path path = currentPath_;
    // The view keeps these functions after this method has returned, so they hold their own copy
    // of the path and the database pointer. A later move of the cursor does not change which value
    // is read or written.
    valueView_ = std::make_unique<ValueView>(
        term_, shownPath(path),
        [db, path](const std::function<void(std::string_view)>& fn) {
            return readPairValue(*db, path, fn);
        },
        [db, path](const std::string& file, bool overwrite) {
            return writePairValue(*db, path, expandHome(file), overwrite, ValueView::fileExists);
        },
        ValueView::Decoding{path, app_.decoders});
    mode_ = modeValueView;
    return true;
}

// With path set, the path is copied, for a bucket too; otherwise the value, for a pair only.
// copyAnyway is passed by handleCopyConfirmKeyEvent after a yes and skips the question.
void BrowserScreen::copyToClipboard(bool path, bool copyAnyway) {
    TreeWindow* m = model();
    if (m == nullptr || currentPath_.empty()) return;
    if (path) {
        const std::string text = copiedPath(currentPath_);
        term_.copyToClipboard(text);
        setMessage("Copied the path (" + std::to_string(text.size()) + " bytes)");
        return;
    }
    if (m->kind(currentPath_) != ItemKind::Pair || app_.db == nullptr) {
        setMessage("Only a pair has a value to copy (Y copies the path)");
        return;
    }
    size_t size = 0;
    bool held = false;
    vorn::Error err = readPairValue(*app_.db, currentPath_, [&](std::string_view v) {
        // The size is noted before anything else, so the messages below can give it even when the
        // value was too large and nothing was copied.
        size = v.size();
        if (size > kCopyLimit) return;
        held = !copyAnyway && v.find('\x1b') != std::string_view::npos;
        if (!held) term_.copyToClipboard(v);
    });
    // A held value has not been copied. The question goes up and the method ends; a yes calls it
    // again and reads the value anew, so nothing of it is kept while the dialog waits.
    if (!err && held) {
        int x = 0, y = 0, w = 0, h = 0;
        editDialogRect(x, y, w, h);
        auto dialog =
            wendle::CreateConfirmModal("", x, y, w, h, term::ColorWhite, term::ColorBlack);
        dialog->SetTitle(wendle::AlignText("Copy the value of '" + shownName(currentPath_) + "'?",
                                           term_.width() / 2 - 1, wendle::AlignCenter));
        dialog->SetText(kCopyControlQuestion);
        dialog->Show();
        confirmModal_ = std::move(dialog);
        mode_ = modeCopyConfirm;
        return;
    }
    if (err) {
        setMessage("Cannot copy: " + plainReason(err));
    } else if (size > kCopyLimit) {
        setMessage("Not copied: the value is " + std::to_string(size) +
                   " bytes, more than the 1 MiB a terminal takes");
    } else {
        setMessage("Copied " + std::to_string(size) + " bytes");
    }
}

int BrowserScreen::handleCopyConfirmKeyEvent(const term::Event& e) {
    // Esc and Ctrl-C are a no by themselves and never go to the dialog, so they work even when the
    // terminal is too small to show it. Other keys are ignored until the question can be seen.
    const bool cancel = e.key == term::KeyEsc || e.key == term::KeyCtrlC;
    if (!cancel) {
        if (!confirmModal_ || dialogTooSmall()) return BrowserScreenIndex;
        confirmModal_->HandleEvent(e);
        if (!confirmModal_->IsDone()) return BrowserScreenIndex;
    }
    const bool yes = !cancel && confirmModal_ && confirmModal_->IsAccepted();
    if (confirmModal_) confirmModal_->Clear();
    // Back to browsing before the copy runs, so that its outcome is shown on the normal screen.
    mode_ = modeBrowse;
    if (yes) {
        copyToClipboard(false, true);
    } else {
        setMessage("Nothing copied");
    }
    return BrowserScreenIndex;
}

int BrowserScreen::handleMouseEvent(const term::Event& e) {
    TreeWindow* m = model();
    if (m == nullptr || mode_ != modeBrowse) return BrowserScreenIndex;
    if (e.mouse == term::MouseAction::WheelDown) {
        for (int i = 0; i < 3; ++i) moveCursorDown();
    } else if (e.mouse == term::MouseAction::WheelUp) {
        for (int i = 0; i < 3; ++i) moveCursorUp();
    } else if (e.mouse == term::MouseAction::Click) {
        // The row is counted from the top of the tree: with firstRow 2, a click at y 5 gives 3,
        // the fourth row drawn. Clicks above the tree, right of it or below the last drawn row do
        // nothing.
        const int row = e.y - viewPort_.firstRow;
        if (e.x > treeWidth() || row < 0 || static_cast<size_t>(row) >= drawnRows_.size()) {
            return BrowserScreenIndex;
        }
        const Path& p = drawnRows_[static_cast<size_t>(row)];
        currentPath_ = p;
        // The "+" or "-" before a bucket's name opens or closes it: drawn after two blanks
        // per name of the path (drawBucket).
        const int sign = 2 * static_cast<int>(p.size());
        if (m->kind(p) == ItemKind::Bucket && e.x == sign) {
            toggleWithCount(*m);
        }
    }
    return BrowserScreenIndex;
}
