// Drawing the value view: the title, the rows on screen with the matches marked, the
// footer or the search prompt, and the dialogs on top.
#include <algorithm>
#include <cstdio>

#include "screens/keys.h"
#include "screens/valueview.h"
#include "text/width.h"
#include "wendle/util.h"

namespace {

// drawHex's column sums are worked out for sixteen: three columns a byte, a gap after the eighth,
// the ASCII from column 60. They have to change along with this number.
constexpr size_t hexPerRow = 16;
constexpr size_t kCountNow = size_t{64} << 20;

// A comma goes in wherever the digits still to come are a multiple of three: 1234567 gets one with
// six left and one with three left, giving 1,234,567. The test i > 0 keeps 123 from becoming ,123.
std::string withThousands(size_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// s as it fits in cols columns: whole, or its start and "…".
std::string cutToWidth(std::string_view s, int cols) {
    // A negative width would turn into a huge size_t in the cast, so it counts as 0 here.
    const auto w = static_cast<size_t>(std::max(cols, 0));
    if (text::columns(s) <= w) return std::string(s);
    // Must come before the w - 1 below, which would wrap round at 0. The one column held back
    // there is for the ellipsis.
    if (w == 0) return {};
    return std::string(text::fitColumns(s, w - 1)) + "\u2026";
}

// Whether [pos, pos + len) overlaps one of the sorted, merged ranges; i walks them along
// with the calls, which come in increasing pos.
bool marked(const std::vector<std::pair<size_t, size_t>>& ranges, size_t& i, size_t pos,
            size_t len) {
    while (i < ranges.size() && ranges[i].second <= pos) ++i;
    // A cell of length 0 counts as one byte. With a range [10, 14), a cell at 8 of length 3
    // reaches 10 and is marked, while a cell at 14 has already moved i past the range.
    return i < ranges.size() && ranges[i].first < pos + std::max<size_t>(len, 1);
}

// Colours of a cell of bytes [pos, pos + len): the match last found in the cursor's
// colours, the other matches in reverse video, the rest plain.
std::pair<term::Attribute, term::Attribute> cellColours(
    const Style& style, bool hit, std::optional<std::pair<size_t, size_t>> current, size_t pos,
    size_t len) {
    if (!hit) return {style.defaultFg, style.defaultBg};
    // The same overlap test as in marked, for one range. It is reached only for a hit, so the
    // current match shows only where matchesIn found one too.
    if (current && current->first < pos + std::max<size_t>(len, 1) && pos < current->second) {
        return {style.cursorFg, style.cursorBg};
    }
    return {static_cast<term::Attribute>(style.defaultFg | term::AttrReverse), style.defaultBg};
}

// The first key the key table shows for an action of the view, so the footer's hints
// cannot drift from the keys that work.
std::string_view keyOf(Action a) {
    for (const KeyBinding& b : keyTable()) {
        // When shown lists several keys, the text before the first comma is taken; without a comma
        // find gives npos and substr keeps it whole.
        if (b.mode == KeyMode::ValueView && b.action == a)
            return b.shown.substr(0, b.shown.find(','));
    }
    return "?";
}

// Put together on the first call and kept, since drawFooter asks for it on each draw that has no
// message to show.
const std::string& hints() {
    static const std::string h = [] {
        std::string out;
        for (const auto& [a, what] : {std::pair{Action::Search, "search"},
                                      {Action::ToggleForm, "form"},
                                      {Action::WriteValue, "write to file"},
                                      {Action::Quit, "back"}}) {
            out += " \u00b7 " + std::string(keyOf(a)) + ": " + what;
        }
        return out;
    }();
    return h;
}

}  // namespace

std::vector<std::pair<size_t, size_t>> ValueView::matchesIn(std::string_view d, size_t from,
                                                            size_t to) const {
    std::vector<std::pair<size_t, size_t>> out;
    // An empty needle has to stop here: n - 1 below would wrap round.
    if (!query_ || query_->needle.empty()) return out;
    const text::ByteFinder finder(query_->needle, query_->ignoreCase);
    const size_t n = finder.size();
    // A match can start up to n - 1 bytes before from and still reach into the range: with a
    // needle of 4 bytes and from at 100, the search starts at 97. Near the start of d it begins at
    // 0 instead of wrapping.
    for (const size_t m : finder.all(d, from > n - 1 ? from - (n - 1) : 0, to)) {
        // Overlapping matches are marked as one stretch.
        if (!out.empty() && m <= out.back().second) {
            // Matches that only touch are joined as well: three bytes at 10 and at 13 become [10,
            // 16). The ranges so stay sorted and apart, as marked needs them.
            out.back().second = m + n;
        } else {
            out.emplace_back(m, m + n);
        }
    }
    return out;
}

std::optional<std::pair<size_t, size_t>> ValueView::currentMatch() const {
    if (!match_ || !query_) return std::nullopt;
    return std::pair{*match_, *match_ + query_->needle.size()};
}

void ValueView::draw(const Style& style) {
    const int w = term_.width();
    wendle::FillWithChar(term_, U' ', 0, 0, w - 1, 0, style.titleFg, style.titleBg);
    // A long path keeps its end, the key.
    // The path, and a decoded form's name (the footer names every form); cut at the front,
    // so the form's name stays in view.
    const Form& shownForm = forms_[form_];
    // Laid-out JSON is a made form too, but its name is left to the footer.
    const bool decoded = shownForm.kind == Form::Kind::Made && shownForm.name != "JSON";
    const std::string full = decoded ? title_ + " \u00b7 " + shownForm.name : title_;
    std::string title = full;
    if (text::columns(title) > static_cast<size_t>(std::max(w, 0))) {
        title = w > 0 ? "\u2026" + std::string(text::fitColumnsFromEnd(
                                       full, static_cast<size_t>(std::max(w - 1, 0))))
                      : std::string();
    }
    wendle::DrawStringAtPoint(term_, title, 0, 0, style.titleFg, style.titleBg);

    // Set by whichever drawing runs inside the callback, and read by drawFooter for the
    // percentage; the footer therefore comes after the text.
    size_t shownEnd = 0;
    withDocument([&](std::string_view d) {
        if (dump()) {
            drawHex(d, style, shownEnd);
        } else {
            drawText(d, style, shownEnd);
        }
    });
    drawFooter(style, shownEnd);
    // Drawn last, so that the dialogs cover the rows and the footer.
    if (writeDialog_) writeDialog_->Draw(term_);
    if (overwriteDialog_) overwriteDialog_->Draw(term_);
}

void ValueView::drawFooter(const Style& style, size_t shownEnd) {
    const int w = term_.width();
    const int y = term_.height() - 1;
    if (prompt_) {
        wendle::FillWithChar(term_, U' ', 0, y, w - 1, y, style.defaultFg, style.defaultBg);
        wendle::DrawStringAtPoint(term_, "/", 0, y, style.defaultFg, style.defaultBg);
        prompt_->x = 0;
        prompt_->y = y - 1;
        prompt_->width = std::max(1, w - 1);
        prompt_->fg = style.defaultFg;
        prompt_->bg = style.defaultBg;
        prompt_->cursorFg = style.defaultBg;
        prompt_->cursorBg = style.defaultFg;
        prompt_->Draw(term_);
        return;
    }
    std::string foot = message_;
    if (foot.empty()) {
        const Form& f = forms_[form_];
        // shownEnd is an offset into the text on screen, so the percentage needs that text's size:
        // the made text's own, or the value's for the bytes and the dump.
        const size_t docSize = f.kind == Form::Kind::Made ? f.text.size() : size_;
        // An empty document counts as fully shown, which also avoids dividing by zero. With 512 of
        // 2048 bytes passed, the answer is 25.
        const size_t pct = docSize == 0 ? 100 : std::min<size_t>(100, shownEnd * 100 / docSize);
        foot = f.name + " \u00b7 " + withThousands(size_) + " bytes \u00b7 " + std::to_string(pct) +
               "%";
        if (f.kind == Form::Kind::Bytes && !tooLargeNote_.empty())
            foot += " \u00b7 " + tooLargeNote_;
        if (!f.note.empty()) foot += " \u00b7 " + f.note;
        if (!decodeNote_.empty()) foot += " \u00b7 " + decodeNote_;
        if (command_) foot += " \u00b7 decoding with " + commandName_ + "\u2026";
        if (!commandFailure_.empty()) foot += " \u00b7 " + commandFailure_;
        // The hints go last, so a narrow terminal cuts them off before the state of the value.
        foot += hints();
    }
    wendle::FillWithChar(term_, U' ', 0, y, w - 1, y, style.titleFg, style.titleBg);
    wendle::DrawStringAtPoint(term_, cutToWidth(foot, w), 0, y, style.titleFg, style.titleBg);
}

void ValueView::drawText(std::string_view d, const Style& style, size_t& shownEnd) {
    const int gutter = gutterWidth(d);
    const RowLayout l = layout(d);
    // After a change of width top_ may lie in the middle of a row, so it moves back to the start
    // of the row that now holds it. A laidWidth_ of 0 means nothing has been drawn yet.
    if (laidWidth_ != 0 && laidWidth_ != l.width()) top_ = l.rowContaining(d, top_);
    laidWidth_ = l.width();
    top_ = std::min(top_, d.size());

    // The rows on screen first, then the matches among their bytes.
    std::vector<std::pair<size_t, size_t>> rows;
    size_t pos = top_;
    // Each row starts where the one before ended, so the work depends on the screen's height and
    // not on the size of d.
    while (rows.size() < rowsPerScreen() && pos < d.size()) {
        const size_t end = l.rowEnd(d, pos);
        rows.emplace_back(pos, end);
        pos = end;
    }
    shownEnd = pos;
    const auto matches = matchesIn(d, top_, shownEnd);
    // Shared by all the cells below, which works because rows and cells are visited in rising byte
    // order.
    size_t mi = 0;
    const auto current = currentMatch();

    std::optional<uint64_t> line;
    // The number belongs to the top row. Without an answer the gutter stays blank, but keeps its
    // width.
    if (gutter > 0) line = lines_.lineAt(d, top_, kCountNow);
    for (size_t r = 0; r < rows.size(); ++r) {
        const int y = static_cast<int>(r) + 1;
        const auto [start, end] = rows[r];
        if (gutter > 0) {
            // Only a row that begins a line gets a number; the further rows of a wrapped line
            // leave the gutter empty.
            const bool lineStart = start == 0 || d[start - 1] == '\n';
            if (line && lineStart && r > 0) ++*line;
            if (line && lineStart) {
                char num[24];
                // One column less than the gutter, which leaves the blank before the text.
                std::snprintf(num, sizeof num, "%*llu", gutter - 1,
                              static_cast<unsigned long long>(*line));
                wendle::DrawStringAtPoint(term_, num, 0, y, style.defaultFg, style.defaultBg);
            }
        }
        l.forEachCell(d, start, end, [&](const RowLayout::Cell& c) {
            const auto [fg, bg] =
                cellColours(style, marked(matches, mi, c.pos, c.len), current, c.pos, c.len);
            const int x = gutter + c.col;
            // A tab is painted as blanks over all its columns, so a match on it is coloured across
            // its whole width.
            if (d[c.pos] == '\t') {
                wendle::FillWithChar(term_, U' ', x, y, x + c.cols - 1, y, fg, bg);
                return;
            }
            term_.setCell(x, y, c.ch, fg, bg);
            size_t p = c.pos;
            (void)text::decodeAt(d.substr(0, c.pos + c.len), p);  // past the base
            // What remains of the cell's bytes are marks set on the base character: an e followed
            // by U+0301 is one cell of three bytes, with one mark. Cutting d at the cell's end
            // keeps the decoding out of the next cell.
            while (p < c.pos + c.len)
                term_.addMark(x, y, text::decodeAt(d.substr(0, c.pos + c.len), p));
        });
    }
}

void ValueView::drawHex(std::string_view d, const Style& style, size_t& shownEnd) {
    static constexpr char digitsOf[] = "0123456789abcdef";
    const size_t n = rowsPerScreen();
    // top_ counts rows here, not bytes: row 2 starts at byte 32. Both ends are held to the size of
    // d, so the last row may be short.
    const size_t from = std::min(d.size(), top_ * hexPerRow);
    shownEnd = std::min(d.size(), (top_ + n) * hexPerRow);
    const auto matches = matchesIn(d, from, shownEnd);
    size_t mi = 0;
    const auto current = currentMatch();
    for (size_t row = 0; row < n; ++row) {
        const size_t off = (top_ + row) * hexPerRow;
        if (off >= d.size()) break;
        const int y = static_cast<int>(row) + 1;
        // offset, sixteen bytes in two groups of eight, then the printable ASCII.
        char head[24];
        std::snprintf(head, sizeof head, "%08zx  ", off);
        wendle::DrawStringAtPoint(term_, head, 0, y, style.defaultFg, style.defaultBg);
        for (size_t i = 0; i < hexPerRow && off + i < d.size(); ++i) {
            const auto c = static_cast<unsigned char>(d[off + i]);
            const auto [fg, bg] =
                cellColours(style, marked(matches, mi, off + i, 1), current, off + i, 1);
            // The offset and two blanks come first, so byte 0 stands at column 10, byte 7 at 31,
            // byte 8 at 35 after the extra blank, and byte 15 at 56.
            const int x = 10 + static_cast<int>(3 * i + (i >= 8 ? 1 : 0));
            term_.setCell(x, y, static_cast<char32_t>(digitsOf[c >> 4]), fg, bg);
            term_.setCell(x + 1, y, static_cast<char32_t>(digitsOf[c & 15]), fg, bg);
            // The character takes the same colours as its two digits, so a match shows in both
            // halves of the row.
            term_.setCell(60 + static_cast<int>(i), y,
                          c >= 0x20 && c < 0x7F ? static_cast<char32_t>(c) : U'.', fg, bg);
        }
    }
}
