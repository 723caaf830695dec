// Drawing the browser screen: header, tree, details pane and footer.
#include <algorithm>
#include <cstdio>
#include <string>

#include "decode/apply.h"
#include "screens/browser.h"
#include "screens/screen.h"
#include "text/hex.h"
#include "text/number.h"
#include "text/size.h"
#include "text/width.h"
#include "wendle/util.h"

namespace {

constexpr const char* kHelpHint = "Press '?' for help";
constexpr std::string_view kCounting[] = {"Buckets: counting…", "Pairs: counting…"};
constexpr const char* kInvalidDB = "Invalid DB. Press 'q' to quit, '?' for help";
// Values up to this size are decoded whole for the details pane (well within the time a
// key may take); larger ones only when compressed, and only their first MiB.
constexpr size_t kPaneDecodeLimit = size_t{1} << 20;

void put(term::Terminal& t, std::string_view s, int x, int y, term::Attribute fg,
         term::Attribute bg) {
    wendle::DrawStringAtPoint(t, s, x, y, fg, bg);
}

}  // namespace

int BrowserScreen::treeWidth() const {
    const int w = term_.width();
    return w > 80 ? w / 2 : w;
}

void BrowserScreen::drawScreen(const Style& style) {
    style_ = style;
    if (mode_ == modeValueView && valueView_) {
        valueView_->draw(style);
        return;
    }
    if (mode_ == modeSpace && space_) {
        space_->draw(style);
        return;
    }
    TreeWindow* m = model();
    if (m != nullptr && app_.db != nullptr && app_.db->Live() && liveDb_ != app_.db) {
        live_ = std::make_unique<LiveFollow>(*app_.db);
        liveDb_ = app_.db;
    }
    if (m == nullptr) {
        drawHeader(style);
        setMessage(kInvalidDB);
        drawFooter(style);
        return;
    }
    // An empty database keeps offering its first bucket until one exists.
    if (m->empty() && (mode_ & modeInsertBucket) != modeInsertBucket) {
        startInsertItemAtParent(typeBucket);
    }
    drawLeftPane(style);
    drawRightPane(style);
    syncProblem();
    // Told once, at the first draw, and for longer than an outcome: read before a key.
    if (!app_.notice.empty()) {
        setMessageWithTimeout(std::move(app_.notice), std::chrono::seconds(10));
        app_.notice.clear();
        standingMessage_ = false;
    }
    if (live_ && m->tooFast()) {
        setMessageWithTimeout(
            "The file changes faster than it can be read; showing tx " + std::to_string(shownTx_),
            std::chrono::seconds(2));
    }
    // The standing line: what could not be read, else the help hint. A message set for an
    // outcome shows instead until it runs out.
    if (message_.empty() || standingMessage_) {
        setMessageWithTimeout(app_.loadProblem.empty() ? kHelpHint : app_.loadProblem,
                              std::chrono::nanoseconds(-1));
        standingMessage_ = true;
    }
    drawHeader(style);
    drawFooter(style);
    drawPrompt(style);
    drawDialogs();
}

void BrowserScreen::drawHeader(const Style& style) {
    std::string title = std::string(ProgramName) + ": " + app_.currentFilename;
    if (app_.fileCount > 1) {
        title += " (" + std::to_string(app_.fileIndex + 1) + " of " +
                 std::to_string(app_.fileCount) + ")";
    }
    if (app_.readOnly && !app_.live) title += " (read-only)";
    if (live_) title += " " + liveHeader();
    if (TreeWindow* m = model(); m != nullptr && m->filter() != nullptr) {
        const TreeFilter& f = *m->filter();
        title += " \u00b7 filter: " + shown(f.text()) + " \u00b7 " +
                 text::groupDigits(f.matches()) + (f.matches() == 1 ? " match" : " matches");
        if (f.full()) title += " (the first shown)";
    }
    if (TreeWindow* m = model(); m != nullptr && !m->marks().empty()) {
        title += " \u00b7 " + text::groupDigits(m->markCount()) + " marked";
    }
    const int n = std::max(0, (term_.width() - static_cast<int>(text::columns(title))) / 2 + 1);
    std::string line(static_cast<size_t>(n), ' ');
    line += title;
    line.append(static_cast<size_t>(n), ' ');
    put(term_, line, 0, 0, style.titleFg, style.titleBg);
}

void BrowserScreen::drawFooter(const Style& style) {
    if (messageTimeout_.count() > 0 && now() - messageTime_ > messageTimeout_) clearMessage();
    // The whole row is the footer's: nothing of the panes shows beside the message, and a
    // long message is cut rather than run on.
    const int W = term_.width();
    const int y = term_.height() - 1;
    if (W <= 0 || y < 0) return;
    wendle::FillWithChar(term_, U' ', 0, y, W - 1, y, style.defaultFg, style.defaultBg);
    const std::string shown = footerText(message_, static_cast<size_t>(W));
    put(term_, shown, 0, y, style.defaultFg, style.defaultBg);
    // In a bucket longer than the screen: where the cursor is, once that is known.
    TreeWindow* m = model();
    if (m == nullptr || currentPath_.empty() || mode_ == modeSearchPrompt ||
        mode_ == modeJumpPrompt || mode_ == modeFilterPrompt || m->filter() != nullptr) {
        return;
    }
    const Path holder(currentPath_.begin(), currentPath_.end() - 1);
    uint64_t total = 0;
    if (holder.empty()) {
        const std::optional<uint64_t> top = m->topMembers();
        if (!top) return;
        total = *top;
    } else {
        const TreeCounts c = m->counts(holder);
        if (!c.known) return;
        total = c.buckets + c.pairs;
    }
    if (total <= static_cast<uint64_t>(std::max(0, viewPort_.numberOfRows))) return;
    const std::optional<uint64_t> at = m->position(currentPath_);
    if (!at) return;
    const std::string where =
        "row " + text::groupDigits(*at + 1) + " of " + text::groupDigits(total);
    const int x = W - static_cast<int>(where.size());
    if (x <= static_cast<int>(text::columns(shown)) + 1) return;
    put(term_, where, x, y, style.defaultFg, style.defaultBg);
}

std::string footerText(std::string_view msg, size_t width) {
    // One row: a line break in a message (a name holding one) would start another.
    const std::string_view firstLine = msg.substr(0, msg.find('\n'));
    if (firstLine.size() == msg.size() && text::columns(msg) <= width) return std::string(msg);
    if (width == 0) return {};
    return std::string(text::fitColumns(firstLine, width - 1)) + "…";
}

void BrowserScreen::drawLeftPane(const Style& style) {
    TreeWindow& m = *model();
    const int w = treeWidth();
    // Rows 2 to the one above the footer.
    viewPort_.numberOfRows = term_.height() - 3;
    put(term_, std::string(static_cast<size_t>(std::max(0, w + 1)), '='), 0, 1, style.defaultFg,
        style.defaultBg);
    viewPort_.firstRow = 2;

    if (currentPath_.empty()) currentPath_ = m.getNextVisiblePath({});
    if (viewPort_.numberOfRows <= 0) return;
    // Scroll by the cursor's own row; a path that is not shown counts as its deepest shown
    // ancestor. (By its last visible descendant, an expanded bucket with many children
    // would scroll its own row off the screen.) The first row on screen is found by
    // stepping back from it.
    const Path spot = m.spotOf(currentPath_);
    if (spot.empty() && !(live_ && !lastRows_.empty() && (m.tooFast() || liveBroken_))) return;
    const long keep = 2 * viewPort_.numberOfRows / 3;
    const Path first = m.step(spot, -keep);

    // Only the rows from 2 down to the bottom are drawn; the rest of the tree is off screen.
    const std::string cursorText = joinPath(currentPath_, kArrow);
    const int bottom = term_.height() - 1;
    // A column takes up to four bytes (and marks ride along): enough bytes for a full row.
    auto rows = m.rows(first, static_cast<size_t>(bottom - viewPort_.firstRow),
                       8 * (static_cast<size_t>(std::max(0, w)) + 1));
    if (live_) rows = liveRows(std::move(rows), static_cast<size_t>(bottom - viewPort_.firstRow));
    int y = viewPort_.firstRow;
    drawnRows_.clear();
    for (const TreeRow& row : rows) {
        drawnRows_.push_back(row.path);
        const bool atCursor = joinPath(row.path, kArrow) == cursorText;
        if (row.bucket) {
            drawBucket(row, atCursor, style, y);
        } else {
            drawPair(row, atCursor, style, y);
        }
        if (live_ && live_->marked(row.path, now())) markRow(y);
        // A marked row: a star in its second column, always blank otherwise (the first is
        // the live view's mark of a changed row).
        if (m.marks().marked(row.path)) {
            put(term_, "*", 1, y, atCursor ? style.cursorFg : style.defaultFg,
                atCursor ? style.cursorBg : style.defaultBg);
        }
        ++y;
    }
}

int BrowserScreen::drawBucket(const TreeRow& row, bool atCursor, const Style& style, int y) {
    const term::Attribute fg = atCursor ? style.cursorFg : style.defaultFg;
    const term::Attribute bg = atCursor ? style.cursorBg : style.defaultBg;
    const int w = treeWidth();
    const int depth = row.depth();
    const int p = 2 * depth + 2;
    std::string text(static_cast<size_t>(2 * depth), ' ');
    text += row.expanded ? "- " : "+ ";
    text += shownName(row.path);
    // Counted in columns and cut between whole characters.
    if (static_cast<int>(text::columns(text)) + p > w) {
        text = std::string(text::fitColumns(text, static_cast<size_t>(std::max(0, w - p - 3))));
        text += "...";
    }
    // One row per item, so that the scroll offset (counted in items) keeps the cursor
    // row on screen; a line break in a name shows as a placeholder like in a pair row.
    put(term_, text, 0, y, fg, bg);
    return 1;
}

int BrowserScreen::drawPair(const TreeRow& row, bool atCursor, const Style& style, int y) {
    const term::Attribute fg = atCursor ? style.cursorFg : style.defaultFg;
    const term::Attribute bg = atCursor ? style.cursorBg : style.defaultBg;
    const size_t w = static_cast<size_t>(std::max(0, treeWidth()));
    const size_t depth = static_cast<size_t>(row.depth());
    const std::string keyShown = shownName(row.path);
    const std::string_view fullKey = keyShown;
    // Only the first w + 1 columns can matter; a large value is not read whole.
    std::string text(2 * depth, ' ');
    const std::string_view key = text::fitColumns(fullKey, w + 1);
    text += key;
    bool whole = key.size() == fullKey.size();
    if (whole) {
        text += ": ";
        const size_t used = text::columns(text);
        // The model cut the value at a byte count: a character it split there is not
        // shown as bytes of its own.
        std::string_view part = row.val;
        if (part.size() < row.valSize) part = text::wholeCharacters(part);
        // In hex only what was read is shown, and the row is cut after it.
        const std::string valShown = shown(part);
        const bool asHex = valShown.size() != part.size() || valShown != part;
        const std::string_view val = text::fitColumns(valShown, used <= w ? w + 1 - used : 0);
        text += val;
        whole = asHex ? val.size() == valShown.size() && part.size() == row.valSize
                      : val.size() == row.valSize;
    }
    // Cut and padded by columns, never inside a character, so every row ends in column w.
    if (!whole || text::columns(text) > w) {
        // A wide character that does not fit leaves a blank before the dots, not after.
        text = text::padColumns(text::fitColumns(text, w >= 3 ? w - 3 : 0), w >= 3 ? w - 3 : 0);
        text += "...";
    }
    text = text::padColumns(text, w);
    put(term_, text, 0, y, fg, bg);
    return 1;
}

void BrowserScreen::drawRightPane(const Style& style) {
    const int W = term_.width();
    const int H = term_.height();
    if (W <= 80) return;
    const term::Attribute fg = style.defaultFg;
    const term::Attribute bg = style.defaultBg;
    put(term_, std::string(static_cast<size_t>(W + 1), '='), 0, 1, fg, bg);
    for (int y = 1; y < H - 1; ++y) put(term_, "|", W / 2, y, fg, bg);
    for (int y = 2; y < H - 1; ++y) {
        wendle::FillWithChar(term_, ' ', W / 2 + 1, y, W, y, fg, bg);
    }

    const int startX = W / 2 + 2;
    const int maxWidth = W / 2 - 1;
    int y = 2;
    auto line = [&](std::string_view text, int indent) {
        y += drawMultilineText(text, indent, startX, y, maxWidth, fg, bg);
    };
    const TreeItem item = model()->item(currentPath_);
    if (item.isBucket()) {
        line("Path: " + shownPath(currentPath_), 6);
        // A large bucket is counted in steps between keys; until then it says so.
        const TreeCounts c = model()->counts(currentPath_);
        if (c.failed) {
            // The footer names the damaged page.
            line("Buckets: ?", 9);
            line("Pairs: ?", 7);
        } else {
            line(c.known ? "Buckets: " + std::to_string(c.buckets) : std::string(kCounting[0]), 9);
            line(c.known ? "Pairs: " + std::to_string(c.pairs) : std::string(kCounting[1]), 7);
        }
        // Known once the space screen has sized it, until the file changes.
        if (sizes_) {
            if (auto bytes = sizes_->bucketBytes(currentPath_)) {
                line("Size: " + text::humanBytes(*bytes) + " (" + std::to_string(*bytes) +
                         " bytes of pages)",
                     6);
            }
        }
    } else if (item.isPair()) {
        line("Path: " + shownPath(currentPath_), 6);
        std::string key = shownName(currentPath_);
        // A key shown as its number that is also a Unix time says which.
        if (key.starts_with("#")) {
            if (auto t = decode::timeName(currentPath_.back())) key += " \u00b7 " + *t;
        }
        line("Key: " + key, 5);
        const decode::Decoded& d = detailsDecoded(currentPath_, item.value);
        const bool plain = d.label.empty() && d.chain.size() == 1 &&
                           (d.last() == decode::Form::Text || d.last() == decode::Form::Hex);
        if (plain && d.notes.empty()) {
            line("Value: " + paneValue(item.value, H - y, maxWidth), 7);
        } else {
            // The decoded form's first lines, as many as the pane has rows for.
            std::string form = "Form: " + d.title();
            for (const std::string& n : d.notes) {
                // The pane's own limits, not the value's: the view opens all of it.
                if (n == "text cut at 256 KiB") continue;
                form +=
                    n == "output cut at 1 MiB" ? std::string(" (its first MiB)") : " (" + n + ")";
            }
            line(form, 6);
            const size_t rows = static_cast<size_t>(std::max(1, H - y));
            line("Value: " + std::string(decode::firstLines(
                                 plain ? paneValue(item.value, H - y, maxWidth) : d.text, rows)),
                 7);
        }
    } else {
        line("Path: " + shownPath(currentPath_), 6);
        line("Invalid Path", 6);
    }
}

const decode::Decoded& BrowserScreen::detailsDecoded(const Path& path, const std::string& value) {
    if (details_.valid && details_.path == path && details_.value == value) return details_.decoded;
    // Enough to fill the pane: a large compressed value is opened only this far here; the
    // value view decodes it whole. Decoder commands run in the value view only, not at
    // every move of the cursor.
    decode::Limits preview;
    preview.maxOutput = size_t{1} << 20;
    preview.maxText = size_t{256} << 10;
    if (value.size() <= kPaneDecodeLimit) {
        details_.decoded = decode::applyRules(path, value, app_.decoders, preview).decoded;
    } else {
        // A larger value would be read whole by a structured form at every new cursor
        // place; here only its compressed first MiB is opened, the rest waits for v.
        details_.decoded = decode::Decoded{};
        for (decode::Form f : decode::allForms()) {
            if (!decode::isCompressed(f)) continue;
            if (auto d = decode::decodeAs(f, value, preview)) {
                details_.decoded = std::move(*d);
                break;
            }
        }
        if (details_.decoded.chain.empty()) {
            details_.decoded.chain.push_back(decode::isPrintableText(value) ? decode::Form::Text
                                                                            : decode::Form::Hex);
        }
    }
    details_.path = path;
    details_.value = value;
    details_.printable = printableBytes(value);
    details_.valid = true;
    return details_.decoded;
}

std::string BrowserScreen::paneValue(const std::string& value, int rows, int cols) const {
    // A cell holds at most a character of four bytes (combining marks beyond that are
    // rare enough to cost only a shorter preview).
    const size_t cells =
        static_cast<size_t>(std::max(rows, 1)) * static_cast<size_t>(std::max(cols, 1));
    const size_t cap = (cells + 1) * 4;
    if (value.size() <= cap) return shown(value);
    const std::string_view start(value.data(), cap);
    if (hex_ && !details_.printable) return "0x" + text::hexEncode(start.substr(0, cap / 2));
    return std::string(text::wholeCharacters(start));
}

int BrowserScreen::drawMultilineText(std::string_view msg, int indentPadding, int startX,
                                     int startY, int maxWidth, term::Attribute fg,
                                     term::Attribute bg) {
    const size_t width = static_cast<size_t>(std::max(1, maxWidth));
    const size_t indent = static_cast<size_t>(std::max(0, indentPadding));
    const int bottom = term_.height() - 1;  // the footer's row is not the pane's
    int y = startY;
    auto row = [&](size_t pad, std::string_view piece) {
        // Rows below the terminal are counted but not built: a long value stays cheap.
        if (y >= 0 && y < bottom) {
            put(term_, std::string(pad, ' ').append(piece), startX, y, fg, bg);
        }
        ++y;
    };
    size_t start = 0;
    for (;;) {
        const size_t nl = msg.find('\n', start);
        std::string_view rest =
            msg.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        size_t pad = 0;
        // Each wrapped row holds width - 1 columns, the indent included, and whole
        // characters only. A row is measured only as far as it reaches, so a long value
        // costs its length once.
        while (width > pad + 1) {
            const std::string_view fits = text::fitColumns(rest, width - pad);
            if (fits.size() == rest.size()) break;  // the rest fits on this row
            std::string_view piece = text::fitColumns(rest, width - 1 - pad);
            if (piece.empty()) piece = rest.substr(0, text::glyphAt(rest, 0).len);
            row(pad, piece);
            rest.remove_prefix(piece.size());
            pad = indent;
        }
        row(pad, rest);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return y - startY;
}
