/*
 * Turns scalar, open and close calls into indented text, keeping one Level for each container
 * still open instead of a tree. Scalars and opening brackets pass through startItem(), which picks
 * the separator from the item count of the innermost level. Text reaches out_ through put() and
 * newline(), which share the cut_ flag for the length limit. Containers past the depth limit are
 * still pushed, so each open() needs its close(). finish() must come last, since it moves the text
 * out.
 */
#include "decode/layout.h"

#include "decode/forms.h"

#include <charconv>
#include <cmath>

#include "text/hex.h"
#include "text/quote.h"

namespace decode::detail {

void Layout::put(std::string_view s) {
    if (cut_) return;
    // A piece that does not fit is dropped whole, and cut_ stays set so that no shorter piece can
    // slip in after the gap.
    if (out_.size() + s.size() > maxText_) {
        cut_ = true;
        return;
    }
    out_.append(s);
}

void Layout::newline(size_t depth) {
    if (cut_) return;
    if (out_.size() + 1 + 2 * depth > maxText_) {
        cut_ = true;
        return;
    }
    out_.push_back('\n');
    out_.append(2 * depth, ' ');
}

void Layout::startItem() {
    if (!levels_.empty()) {
        Level& l = levels_.back();
        if (l.hidden) return;
        // An odd count in a map means a key was just written: counts 0, 1 and 2 lead to a key, its
        // value after ": ", and a comma before the next key.
        if (l.isMap && l.items % 2 == 1) {
            put(": ");
        } else {
            if (l.items > 0) put(",");
            newline(levels_.size());
        }
        ++l.items;
    }
    if (!pendingPrefix_.empty()) {
        put(pendingPrefix_);
        pendingPrefix_.clear();
    }
}

void Layout::scalar(std::string_view text) {
    startItem();
    if (!hidden()) put(text);
}

void Layout::open(char opening, char closing, bool isMap) {
    startItem();
    const bool parentHidden = hidden();
    const bool deep = parentHidden || levels_.size() >= maxDepth_;
    if (!parentHidden) {
        if (deep) {
            // The first level too deep shows as an ellipsis; nothing below it is written.
            tooDeep_ = true;
            put(std::string(1, opening) + "\u2026" + closing);
        } else {
            put(std::string_view(&opening, 1));
        }
    }
    // A hidden level is pushed too, so that its close() pops this entry and not the parent's.
    levels_.push_back(Level{closing, isMap, 0, deep});
}

void Layout::close() {
    if (levels_.empty()) return;
    const Level l = levels_.back();
    levels_.pop_back();
    if (l.hidden) return;
    if (l.items > 0) newline(levels_.size());
    put(std::string_view(&l.closing, 1));
}

void Layout::prefix(std::string_view text) {
    if (!hidden()) pendingPrefix_ += text;
}

void Layout::suffix(std::string_view text) {
    if (!hidden()) put(text);
}

std::string Layout::finish(std::vector<std::string>& notes) {
    if (tooDeep_) {
        notes.push_back("nested deeper than " + std::to_string(maxDepth_) +
                        " levels: the rest is not shown");
    }
    if (cut_) notes.push_back("text cut at " + sizeText(maxText_));
    return std::move(out_);
}

std::string hexBytes(std::string_view b) {
    return "h'" + text::hexEncode(b) + "'";
}

std::string quoted(std::string_view s) {
    return text::quote(s);
}

namespace {

template <typename F>
std::string shortest(F v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-Infinity" : "Infinity";
    char buf[128];
    // Plain digits for the magnitudes people write so, an exponent beyond them; either
    // way the shortest form that reads back as the same number.
    const F mag = std::fabs(v);
    const bool plain = mag == 0 || (mag >= F(1e-4) && mag < F(1e16));
    auto r = std::to_chars(buf, buf + sizeof buf, v,
                           plain ? std::chars_format::fixed : std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // A float that happens to be whole still reads as a float.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

}  // namespace

std::string number(double d) {
    return shortest(d);
}
std::string number(float f) {
    return shortest(f);
}

}  // namespace decode::detail
