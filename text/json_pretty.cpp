/*
 * Validates JSON and lays it out again in one recursive pass. The next character selects the
 * parser for a value, and containers call back for their members one level deeper. All parsers
 * share a read position and an output buffer: each starts on the first character of its token and,
 * on success, has appended it and moved just past it. A false result travels straight up and the
 * partial output is discarded.
 */
#include "text/json_pretty.h"

#include <cctype>
#include <vector>

namespace text {
namespace {

// Keeps only a view of the input, which must outlive the object. The position is never reset and
// run() moves the output out, so an object serves a single run.
class Pretty {
  public:
    Pretty(std::string_view s, int maxDepth) : s_(s), maxDepth_(maxDepth) {}

    std::optional<std::string> run() {
        skipBlanks();
        if (!value(0)) return std::nullopt;
        skipBlanks();
        // Text after the first value, as in "{} {}", makes the whole input invalid.
        if (pos_ != s_.size()) return std::nullopt;
        return std::move(out_);
    }

  private:
    // Accepts just the four blanks JSON allows; isspace would also take vertical tab and form
    // feed.
    void skipBlanks() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }
    void newline(int depth) {
        out_ += '\n';
        out_.append(static_cast<size_t>(depth) * 2, ' ');
    }
    bool literal(std::string_view word) {
        // substr stops at the end of the input, so a cut-off word compares unequal. What follows
        // the word is left to the caller: "truex" passes here and is refused there.
        if (s_.substr(pos_, word.size()) != word) return false;
        out_ += word;
        pos_ += word.size();
        return true;
    }
    bool string() {
        // The caller has already seen the opening quote here. The text is checked but not decoded,
        // then copied with its quotes and escapes.
        const size_t start = pos_++;
        while (pos_ < s_.size()) {
            const auto c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                out_ += s_.substr(start, pos_ - start);
                return true;
            }
            // JSON allows control characters in a string only in escaped form.
            if (c < 0x20) return false;
            if (c == '\\') {
                if (++pos_ >= s_.size()) return false;
                const char e = s_[pos_];
                if (e == 'u') {
                    for (int i = 1; i <= 4; ++i) {
                        if (pos_ + static_cast<size_t>(i) >= s_.size() ||
                            !isxdigit(
                                static_cast<unsigned char>(s_[pos_ + static_cast<size_t>(i)])))
                            return false;
                    }
                    // Stops on the last hex digit, because the shared step below moves past it.
                    pos_ += 4;
                } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                    return false;
                }
            }
            // Also steps over the character behind a backslash, so an escaped quote does not end
            // the string.
            ++pos_;
        }
        return false;
    }
    bool digits() {
        const size_t start = pos_;
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        // Demanding at least one digit is what refuses "1.", "1e" and a lone minus.
        return pos_ > start;
    }
    bool number() {
        const size_t start = pos_;
        if (s_[pos_] == '-') ++pos_;
        // A leading zero stands alone: in "01" the number ends after the 0, and the caller refuses
        // the 1.
        if (pos_ < s_.size() && s_[pos_] == '0') {
            ++pos_;
        } else if (!digits()) {
            return false;
        }
        if (pos_ < s_.size() && s_[pos_] == '.') {
            ++pos_;
            if (!digits()) return false;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (!digits()) return false;
        }
        out_ += s_.substr(start, pos_ - start);
        return true;
    }
    // An object or array: members one per line, the closing bracket back at depth.
    bool container(int depth, char close) {
        // Depth is the number of containers already open: a limit of 1 allows [1] but not [[1]].
        // This also bounds the recursion.
        if (depth >= maxDepth_) return false;
        out_ += s_[pos_++];
        skipBlanks();
        // An empty container stays on one line, with blanks inside it removed.
        if (pos_ < s_.size() && s_[pos_] == close) {
            out_ += s_[pos_++];
            return true;
        }
        for (;;) {
            newline(depth + 1);
            if (close == '}') {
                if (pos_ >= s_.size() || s_[pos_] != '"' || !string()) return false;
                skipBlanks();
                if (pos_ >= s_.size() || s_[pos_] != ':') return false;
                ++pos_;
                out_ += ": ";
                skipBlanks();
            }
            if (!value(depth + 1)) return false;
            skipBlanks();
            if (pos_ >= s_.size()) return false;
            if (s_[pos_] == ',') {
                out_ += ',';
                ++pos_;
                skipBlanks();
                // After a comma another member is required, so "[1,]" fails when the bracket is
                // read as a value.
                continue;
            }
            if (s_[pos_] != close) return false;
            newline(depth);
            out_ += s_[pos_++];
            return true;
        }
    }
    bool value(int depth) {
        if (pos_ >= s_.size()) return false;
        switch (s_[pos_]) {
            case '{':
                return container(depth, '}');
            case '[':
                return container(depth, ']');
            case '"':
                return string();
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default:
                // Everything else is tried as a number, which refuses any start but a minus or a
                // digit.
                return number();
        }
    }

    std::string_view s_;
    int maxDepth_;
    size_t pos_ = 0;
    std::string out_;
};

}  // namespace

std::optional<std::string> prettyJSON(std::string_view s, int maxDepth) {
    return Pretty(s, maxDepth).run();
}

}  // namespace text
