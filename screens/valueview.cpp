/*
 * Shows one value as wrapped text, laid-out JSON or a hex dump, with scrolling and writing to a
 * file. The constructor reads the value once to choose the form; later drawing and scrolling
 * borrow the bytes through withDocument and keep no pointer to them. Between calls the position is
 * held in top_ alone, a byte offset in the text forms and a row number in hex. rowEnd defines
 * where text rows break, and rowBefore, lastTop, scroll and drawText build on it, so they agree on
 * the rows. While a dialog is open it receives the keys.
 */
#include "screens/valueview.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "screens/keys.h"
#include "text/json_pretty.h"
#include "wendle/util.h"

namespace {

// Text rows never run past one of these offsets, so the row before any offset is found
// by reading back at most this far, however long the line.
constexpr size_t anchorStep = 16384;
constexpr size_t hexPerRow = 16;
// How much of a large value is read to judge whether it is text.
constexpr size_t textProbe = size_t{1} << 20;

bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Valid UTF-8 without control characters other than tab, line feed and carriage return.
bool looksLikeText(std::string_view s) {
    size_t pos = 0;
    while (pos < s.size()) {
        const auto c = static_cast<unsigned char>(s[pos]);
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return false;
            ++pos;
            continue;
        }
        const size_t before = pos;
        const char32_t ch = term::decodeUtf8(s, pos);
        // A well-formed non-ASCII character takes at least two bytes, so a Placeholder that used
        // up one byte means malformed input. A Placeholder character really present in the value
        // moves pos further and passes.
        if (ch == term::Placeholder && pos == before + 1) {
            // A sequence cut by the probe's end is not a fault of the value.
            return s.size() - before < 4 && s.size() >= textProbe;
        }
        if (ch >= 0x80 && ch < 0xA0) return false;
    }
    return true;
}

std::string withThousands(size_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three: 1234567 gets one
        // at i = 1 and i = 4, giving 1,234,567.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace

const vorn::Error ValueView::fileExists = vorn::Error::make("file exists");

ValueView::ValueView(term::Terminal& t, std::string title, Source source, Writer writer)
    : term_(t), title_(std::move(title)), source_(std::move(source)), writer_(std::move(writer)) {
    // Stays true if the source fails without calling back, so the view then opens in text form
    // with the error as its message.
    bool text = true;
    vorn::Error err = source_([&](std::string_view v) {
        size_ = v.size();
        if (v.size() <= prettyLimit) {
            pretty_ = text::prettyJSON(v);
            // A lone number or string is JSON too, but nothing to lay out.
            isJSON_ = pretty_.has_value() && pretty_->find('\n') != std::string::npos;
            if (!isJSON_) pretty_.reset();
        }
        text = looksLikeText(v.substr(0, std::min(v.size(), textProbe)));
    });
    if (err) message_ = std::string(err.message());
    form_ = isJSON_ ? Form::JSON : text ? Form::Text : Form::Hex;
}

// JSON form uses the text laid out by the constructor and does not call the source. The other
// forms read the value anew and refresh size_; on an error message_ is set and the answer is
// false.
bool ValueView::withDocument(const std::function<void(std::string_view)>& fn) {
    if (form_ == Form::JSON && pretty_) {
        fn(*pretty_);
        return true;
    }
    vorn::Error err = source_([&](std::string_view v) {
        size_ = v.size();
        fn(v);
    });
    if (err) {
        message_ = std::string(err.message());
        return false;
    }
    return true;
}

size_t ValueView::rowsPerScreen() const {
    // Two rows go to the title and the footer, so a height of 24 leaves 22. The minimum of 1 keeps
    // paging moving on a tiny terminal.
    return static_cast<size_t>(std::max(1, term_.height() - 2));
}

int ValueView::textWidth() const {
    // At width 0 rowEnd would return pos itself and no row would ever advance.
    return std::max(1, term_.width());
}

namespace {

// The first character boundary at or after k anchor steps.
size_t anchorAt(std::string_view d, size_t k) {
    // Skipping continuation bytes keeps an anchor from splitting a character.
    size_t a = k * anchorStep;
    while (a < d.size() && isContinuation(static_cast<unsigned char>(d[a]))) ++a;
    return a;
}

bool lineFeedIn(std::string_view d, size_t from, size_t to) {
    return to > from && memchr(d.data() + from, '\n', to - from) != nullptr;
}

}  // namespace

// Rows start at the value's start, after each line feed, and, inside a line that has run
// a whole anchor step without one, at each anchor: so a line of any length is laid out
// from a place at most two steps back, and ordinary lines are never cut.
size_t ValueView::rowEnd(std::string_view d, size_t pos) const {
    const size_t next = pos / anchorStep + 1;
    const size_t anchor = anchorAt(d, next);
    int cols = 0;
    while (pos < d.size()) {
        // Tested before the width so that a line exactly as wide as the screen takes its line feed
        // along: 80 characters at width 80 end at 81, with no blank row after them.
        if (d[pos] == '\n') return pos + 1;
        // With width 100 and 20000 ASCII bytes without a line feed, the row starting at 16300
        // stops at the anchor 16384 after 84 columns instead of at 16400, and the next row starts
        // there.
        if (pos == anchor && !lineFeedIn(d, anchor - anchorStep, pos)) return pos;
        if (cols == textWidth()) return pos;
        size_t after = pos;
        term::decodeUtf8(d, after);
        pos = after;
        ++cols;
    }
    return pos;
}

size_t ValueView::rowBefore(std::string_view d, size_t pos) const {
    if (pos == 0) return 0;
    // The start of the segment (between row starts that are not wraps) holding pos - 1.
    const size_t window = 2 * anchorStep;
    const size_t from = pos - 1 > window ? pos - 1 - window : 0;
    size_t lineStart = 0;
    bool found = false;
    // The byte at pos - 1 is left out of the search because it may be the line feed that ends the
    // wanted row. In "ab\ncd\n" with pos 6 the search finds offset 2, so the line starts at 3.
    if (const void* nl = memrchr(d.data() + from, '\n', pos - 1 - from)) {
        lineStart = static_cast<size_t>(static_cast<const char*>(nl) - d.data()) + 1;
        found = true;
    }
    size_t k = (pos - 1) / anchorStep;
    size_t anchor = anchorAt(d, k);
    while (anchor >= pos && k > 0) anchor = anchorAt(d, --k);
    // No line feed in a window that begins past 0 means the line has run for more than a step, so
    // the anchor is a row start.
    size_t start = found || from == 0 ? lineStart : anchor;
    // An anchor a whole step into the line starts a segment too.
    if (anchor < pos && anchor >= start + anchorStep) start = anchor;
    size_t row = start;
    // Rows can only be found going forward, so this replays them from start. Testing next >= pos
    // rather than equality also ends the walk when pos is no row start, as top_ may be after the
    // width changes.
    for (;;) {
        const size_t next = rowEnd(d, row);
        if (next >= pos || next == row) return row;
        row = next;
    }
}

size_t ValueView::lastTop(std::string_view d) const {
    if (form_ == Form::Hex) {
        // Rounds up: 1000 bytes make 63 rows, so 22 visible rows put the last top at 41.
        const size_t rows = (d.size() + hexPerRow - 1) / hexPerRow;
        return rows > rowsPerScreen() ? rows - rowsPerScreen() : 0;
    }
    size_t top = d.size();
    // The last row ends the document; a document ending in a line feed has no blank
    // row after it.
    top = rowBefore(d, top);
    for (size_t i = 1; i < rowsPerScreen() && top > 0; ++i) top = rowBefore(d, top);
    return top;
}

void ValueView::scroll(long rows) {
    withDocument([&](std::string_view d) {
        const size_t limit = lastTop(d);
        if (form_ == Form::Hex) {
            if (rows < 0) {
                const auto back = static_cast<size_t>(-rows);
                // Compared before subtracting because top_ is unsigned and would wrap below zero.
                top_ = top_ > back ? top_ - back : 0;
            } else {
                top_ = std::min(limit, top_ + static_cast<size_t>(rows));
            }
            return;
        }
        for (long i = 0; i < rows && top_ < limit; ++i) top_ = rowEnd(d, top_);
        // Brings top_ back when it was already past the limit, as after the screen has grown
        // taller.
        top_ = std::min(top_, limit);
        for (long i = 0; i > rows && top_ > 0; --i) top_ = rowBefore(d, top_);
    });
}

void ValueView::toEnd() {
    withDocument([&](std::string_view d) { top_ = lastTop(d); });
}

void ValueView::setForm(Form f) {
    form_ = f;
    // A position in one form means nothing in another: bytes of the value, bytes of the pretty
    // text, or hex rows.
    top_ = 0;
}

void ValueView::draw(const Style& style) {
    const int w = term_.width();
    const int h = term_.height();
    wendle::FillWithChar(term_, U' ', 0, 0, w - 1, 0, style.titleFg, style.titleBg);
    wendle::DrawStringAtPoint(term_, title_, 0, 0, style.titleFg, style.titleBg);

    size_t shownEnd = 0;
    withDocument([&](std::string_view d) {
        if (form_ == Form::Hex) {
            drawHex(d, style);
            shownEnd = std::min(d.size(), (top_ + rowsPerScreen()) * hexPerRow);
        } else {
            drawText(d, style);
            size_t pos = top_;
            for (size_t i = 0; i < rowsPerScreen() && pos < d.size(); ++i) pos = rowEnd(d, pos);
            shownEnd = pos;
        }
    });

    // Taken after the read above so that an error from withDocument shows in this very draw.
    std::string foot = message_;
    if (foot.empty()) {
        const char* name = form_ == Form::JSON ? "JSON" : form_ == Form::Hex ? "hex" : "text";
        const size_t docSize = form_ == Form::JSON && pretty_ ? pretty_->size() : size_;
        const size_t pct = docSize == 0 ? 100 : shownEnd * 100 / docSize;
        foot = std::string(name) + " \u00b7 " + withThousands(size_) + " bytes \u00b7 " +
               std::to_string(pct) + "% \u00b7 t: form \u00b7 w: write to file \u00b7 q: back";
    }
    wendle::FillWithChar(term_, U' ', 0, h - 1, w - 1, h - 1, style.titleFg, style.titleBg);
    wendle::DrawStringAtPoint(term_, foot, 0, h - 1, style.titleFg, style.titleBg);

    if (writeDialog_) writeDialog_->Draw(term_);
    if (overwriteDialog_) overwriteDialog_->Draw(term_);
}

void ValueView::drawText(std::string_view d, const Style& style) {
    size_t pos = top_;
    for (size_t row = 0; row < rowsPerScreen() && pos < d.size(); ++row) {
        const size_t end = rowEnd(d, pos);
        int x = 0;
        size_t p = pos;
        while (p < end) {
            if (d[p] == '\n') break;
            const char32_t ch = term::decodeUtf8(d, p);
            // One cell per character, a tab included, matching the column count in rowEnd; the + 1
            // skips the title row.
            term_.setCell(x++, static_cast<int>(row) + 1, ch == U'\t' ? U' ' : ch, style.defaultFg,
                          style.defaultBg);
        }
        if (end == pos) break;
        pos = end;
    }
}

void ValueView::drawHex(std::string_view d, const Style& style) {
    static constexpr char digits[] = "0123456789abcdef";
    for (size_t row = 0; row < rowsPerScreen(); ++row) {
        const size_t off = (top_ + row) * hexPerRow;
        if (off >= d.size()) break;
        // offset, sixteen bytes in two groups of eight, then the printable ASCII.
        char head[24];
        std::snprintf(head, sizeof head, "%08zx  ", off);
        std::string line = head;
        std::string ascii;
        for (size_t i = 0; i < hexPerRow; ++i) {
            if (off + i < d.size()) {
                const auto c = static_cast<unsigned char>(d[off + i]);
                line += digits[c >> 4];
                line += digits[c & 15];
                ascii += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
            } else {
                line += "  ";
            }
            line += i == 7 ? "  " : " ";
        }
        line += ' ';
        line += ascii;
        wendle::DrawStringAtPoint(term_, line, 0, static_cast<int>(row) + 1, style.defaultFg,
                                  style.defaultBg);
    }
}

// Needs one of the two dialogs open. The name goes to the writer with overwrite false first; an
// existing file then opens the confirm dialog, and its yes writes to the kept pendingFile_ with
// overwrite true.
void ValueView::handleWriteKey(const term::Event& ev) {
    if (overwriteDialog_) {
        if (!overwriteDialog_->HandleEvent(ev)) return;
        const bool yes = overwriteDialog_->IsAccepted();
        overwriteDialog_.reset();
        if (!yes) {
            message_ = "Nothing written.";
            return;
        }
        vorn::Error err = writer_(pendingFile_, true);
        message_ = err ? "Error writing " + pendingFile_ + ": " + std::string(err.message())
                       : "Value written to file: " + pendingFile_;
        return;
    }
    writeDialog_->HandleEvent(ev);
    if (!writeDialog_->IsDone()) return;
    const bool accepted = writeDialog_->isAccepted;
    pendingFile_ = writeDialog_->GetValue();
    writeDialog_.reset();
    if (!accepted || pendingFile_.empty()) return;
    vorn::Error err = writer_(pendingFile_, false);
    if (err == fileExists) {
        const int w = term_.width();
        overwriteDialog_ = wendle::CreateConfirmModal(
            "File '" + pendingFile_ + "' exists. Overwrite? (y/n)", w / 6, term_.height() / 3,
            w * 2 / 3, 6, term::ColorWhite, term::ColorBlack);
        overwriteDialog_->Show();
        return;
    }
    message_ = err ? "Error writing " + pendingFile_ + ": " + std::string(err.message())
                   : "Value written to file: " + pendingFile_;
}

bool ValueView::handleKeyEvent(const term::Event& ev) {
    // Dialogs come first so that a q typed in a file name does not leave the view.
    if (writeDialog_ || overwriteDialog_) {
        handleWriteKey(ev);
        return true;
    }
    // A message lasts until the next key outside a dialog.
    message_.clear();
    const long page = static_cast<long>(rowsPerScreen());
    switch (actionFor(KeyMode::ValueView, ev)) {
        case Action::Quit:
            return false;
        case Action::Down:
            scroll(1);
            break;
        case Action::Up:
            scroll(-1);
            break;
        case Action::PageDown:
            scroll(page);
            break;
        case Action::PageUp:
            scroll(-page);
            break;
        case Action::Top:
            top_ = 0;
            break;
        case Action::Bottom:
            toEnd();
            break;
        case Action::ToggleForm:
            // Each form in turn: JSON (when it is JSON), text, hex.
            if (form_ == Form::JSON) {
                setForm(Form::Text);
            } else if (form_ == Form::Text) {
                setForm(Form::Hex);
            } else {
                setForm(isJSON_ ? Form::JSON : Form::Text);
            }
            break;
        case Action::WriteValue: {
            const int w = term_.width();
            writeDialog_ =
                wendle::CreateInputModal("Write the value's bytes to:", w / 6, term_.height() / 3,
                                         w * 2 / 3, 6, term::ColorWhite, term::ColorBlack);
            break;
        }
        default:
            break;
    }
    return true;
}
