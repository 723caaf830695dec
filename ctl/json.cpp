#include "ctl/json.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "text/hex.h"
#include "text/utf8.h"

namespace vornctl {

namespace {

constexpr size_t kFlushSize = 1 << 16;

constexpr char kHexDigits[] = "0123456789abcdef";

// A reader of the input in one pass, without recursion. The input is a text in memory or
// a stream read in blocks; of a stream only the current member
// (from its key on) and the block being read are kept, so memory does not grow with the
// document.
class Reader {
  public:
    Reader(std::string_view in, JsonSink& sink, bool hex, bool any = false)
        : data_(in), sink_(sink), hex_(hex), any_(any) {}
    Reader(std::FILE* f, JsonSink& sink, bool hex, bool any = false)
        : file_(f), sink_(sink), hex_(hex), any_(any) {}

    // topAny: the document may be any value, not only an object (a line of JSON Lines).
    std::optional<JsonError> run(bool topAny = false) {
        skipSpace();
        if (topAny && (atEnd() || cur() != '{')) {
            if (atEnd()) {
                fail(here(), "unexpected end of input, expected a value");
                return err_;
            }
            if (!other()) return err_;
        } else if (!object()) {
            return err_;
        }
        skipSpace();
        if (!atEnd()) {
            fail(pos_, "unexpected data after the object");
            return err_;
        }
        if (readError_) return readFailure();
        return std::nullopt;
    }

  private:
    static constexpr size_t kBlock = size_t{1} << 16;

    // Absolute offset of the reading position.
    uint64_t here() const { return base_ + pos_; }

    // At least n bytes at pos_, reading more of a stream when needed; false at its end.
    bool have(size_t n) {
        if (data_.size() - pos_ >= n) return true;
        if (!file_ || eof_) return false;
        return refill(n);
    }

    bool refill(size_t n) {
        // Bytes before the mark (or the position) are done with: drop them, keeping the
        // line count for the positions of later complaints.
        const uint64_t keepFrom = mark_ ? std::min<uint64_t>(*mark_, here()) : here();
        const size_t drop = static_cast<size_t>(keepFrom - base_);
        if (drop > 0) {
            countTo(keepFrom);
            buf_.erase(0, drop);
            base_ += drop;
            pos_ -= drop;
        }
        while (buf_.size() - pos_ < n && !eof_) {
            const size_t at = buf_.size();
            buf_.resize(at + kBlock);
            const size_t got = std::fread(buf_.data() + at, 1, kBlock, file_);
            buf_.resize(at + got);
            if (got < kBlock) {
                eof_ = true;
                if (std::ferror(file_)) readError_ = errno ? errno : EIO;
            }
        }
        data_ = buf_;
        return buf_.size() - pos_ >= n;
    }

    // Moves the line count on to absolute offset `to` (at least where it is).
    void countTo(uint64_t to) {
        for (; counted_ < to; ++counted_) {
            if (data_[static_cast<size_t>(counted_ - base_)] == '\n') {
                ++line_;
                column_ = 1;
            } else {
                ++column_;
            }
        }
    }

    std::optional<JsonError> readFailure() {
        return JsonError{std::string("reading: ") + std::strerror(readError_), here(), 1, 1};
    }

    // at is an absolute offset, never before the mark.
    bool fail(uint64_t at, std::string message) {
        if (readError_) {
            err_ = readFailure();
            return false;
        }
        at = std::min<uint64_t>(at, base_ + data_.size());
        countTo(std::max(at, counted_));
        err_ = JsonError{std::move(message), static_cast<size_t>(at), line_, column_};
        return false;
    }

    bool atEnd() { return !have(1); }
    char cur() const { return data_[pos_]; }

    void skipSpace() {
        while (have(1) && (cur() == ' ' || cur() == '\t' || cur() == '\n' || cur() == '\r')) ++pos_;
    }

    bool expect(char c, const char* what) {
        if (atEnd()) return fail(here(), std::string("unexpected end of input, expected ") + what);
        if (cur() != c) return fail(here(), std::string("expected ") + what);
        ++pos_;
        return true;
    }

    bool sinkResult(uint64_t at, std::string e) {
        if (!e.empty()) return fail(at, std::move(e));
        return true;
    }

    // The objects open at once are counted, not recursed into, so nesting as deep as the
    // limit allows costs no call depth.
    bool object() {
        if (!expect('{', "'{'")) return false;
        size_t open = 0;  // nested objects being read
        bool justOpened = true;
        for (;;) {
            skipSpace();
            bool closed = false;
            if (justOpened && !atEnd() && cur() == '}') {
                ++pos_;
                closed = true;
            }
            justOpened = false;
            if (!closed) {
                const uint64_t keyAt = here();
                mark_ = keyAt;
                std::string key;
                if (atEnd() || cur() != '"') {
                    if (atEnd()) return fail(here(), "unexpected end of input, expected a key");
                    return fail(here(), "expected a key in double quotes");
                }
                if (!string(key)) return false;
                skipSpace();
                if (!expect(':', "':'")) return false;
                skipSpace();
                if (atEnd()) return fail(here(), "unexpected end of input, expected a value");
                if (cur() == '"') {
                    std::string value;
                    if (!string(value)) return false;
                    if (!sinkResult(keyAt, sink_.pair(key, std::move(value)))) return false;
                    mark_.reset();
                } else if (cur() == '{') {
                    if (!sinkResult(keyAt, sink_.beginObject(key))) return false;
                    mark_.reset();
                    if (open + 2 > kMaxJsonDepth)
                        return fail(here(),
                                    "objects nested deeper than " + std::to_string(kMaxJsonDepth));
                    ++pos_;
                    ++open;
                    justOpened = true;
                    continue;
                } else if (any_) {
                    // Kept as written: the member's bytes stay in the buffer from its key on.
                    const uint64_t at = here();
                    if (!other()) return false;
                    std::string text(data_.substr(static_cast<size_t>(at - base_),
                                                  static_cast<size_t>(here() - at)));
                    if (!sinkResult(keyAt, sink_.other(key, std::move(text)))) return false;
                    mark_.reset();
                } else {
                    return fail(here(), "expected a string or an object as value");
                }
            }
            // After a value, or after an object closed: a comma, or the end of objects.
            for (;;) {
                if (closed) {
                    if (open == 0) return true;
                    --open;
                    if (!sinkResult(here(), sink_.endObject())) return false;
                }
                skipSpace();
                if (atEnd()) return fail(here(), "unexpected end of input, expected ',' or '}'");
                if (cur() == ',') {
                    ++pos_;
                    break;
                }
                if (cur() != '}') return fail(here(), "expected ',' or '}'");
                ++pos_;
                closed = true;
            }
        }
    }

    // Four hex digits at pos_, or -1.
    int32_t hex4() {
        if (!have(4)) return -1;
        int32_t v = 0;
        for (size_t i = 0; i < 4; ++i) {
            int d = text::hexValue(data_[pos_ + i]);
            if (d < 0) return -1;
            v = v * 16 + d;
        }
        pos_ += 4;
        return v;
    }

    bool literal(std::string_view word) {
        if (!have(word.size()) || data_.substr(pos_, word.size()) != word)
            return fail(here(), "invalid literal");
        pos_ += word.size();
        return true;
    }

    bool digits() {
        if (!have(1) || cur() < '0' || cur() > '9') return fail(here(), "invalid number");
        do {
            ++pos_;
        } while (have(1) && cur() >= '0' && cur() <= '9');
        return true;
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    bool number() {
        if (cur() == '-') ++pos_;
        if (have(1) && cur() == '0') {
            ++pos_;
        } else if (!digits()) {
            return false;
        }
        if (have(1) && cur() == '.') {
            ++pos_;
            if (!digits()) return false;
        }
        if (have(1) && (cur() == 'e' || cur() == 'E')) {
            ++pos_;
            if (have(1) && (cur() == '+' || cur() == '-')) ++pos_;
            if (!digits()) return false;
        }
        return true;
    }

    // One value of any kind, checked and passed over (its text is the caller's). Arrays
    // and the objects in them are counted on a stack of their own, as object() does.
    bool other() {
        std::vector<char>& open = open_;  // ']' or '}' per array or object being read
        std::string& scratch = scratch_;
        open.clear();
        for (;;) {
            skipSpace();
            if (atEnd()) return fail(here(), "unexpected end of input, expected a value");
            const char c = cur();
            bool nested = false;
            if (c == '[' || c == '{') {
                if (open.size() + 1 >= kMaxJsonDepth)
                    return fail(here(),
                                "values nested deeper than " + std::to_string(kMaxJsonDepth));
                open.push_back(c == '[' ? ']' : '}');
                ++pos_;
                skipSpace();
                if (have(1) && cur() == open.back()) {
                    ++pos_;
                    open.pop_back();
                } else {
                    nested = true;
                }
            } else if (c == '"') {
                scratch.clear();
                if (!string(scratch, true)) return false;
            } else if (c == 't') {
                if (!literal("true")) return false;
            } else if (c == 'f') {
                if (!literal("false")) return false;
            } else if (c == 'n') {
                if (!literal("null")) return false;
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                if (!number()) return false;
            } else {
                return fail(here(), "expected a value");
            }
            if (nested && open.back() == '}' && !memberKey(scratch)) return false;
            if (nested) continue;
            // After a value: a comma (and in an object the next key), or closing brackets.
            for (;;) {
                if (open.empty()) return true;
                skipSpace();
                if (atEnd()) return fail(here(), "unexpected end of input in an array or object");
                if (cur() == ',') {
                    ++pos_;
                    if (open.back() == '}' && !memberKey(scratch)) return false;
                    break;
                }
                if (cur() != open.back())
                    return fail(here(),
                                open.back() == ']' ? "expected ',' or ']'" : "expected ',' or '}'");
                ++pos_;
                open.pop_back();
            }
        }
    }

    // A key and its colon inside a value read by other().
    bool memberKey(std::string& scratch) {
        skipSpace();
        if (atEnd() || cur() != '"') return fail(here(), "expected a key in double quotes");
        scratch.clear();
        if (!string(scratch, true)) return false;
        skipSpace();
        return expect(':', "':'");
    }

    // raw: the string as JSON gives it, without the binary and hex forms of this format.
    bool string(std::string& out, bool raw = false) {
        const uint64_t start = here();
        ++pos_;  // opening quote
        for (;;) {
            if (atEnd()) return fail(start, "unterminated string");
            char c = cur();
            if (c == '"') {
                ++pos_;
                break;
            }
            if (static_cast<unsigned char>(c) < 0x20)
                return fail(here(), "control character in string");
            if (c != '\\') {
                // Runs of plain bytes are copied at once.
                size_t end = pos_;
                while (end < data_.size() && data_[end] != '"' && data_[end] != '\\' &&
                       static_cast<unsigned char>(data_[end]) >= 0x20)
                    ++end;
                out.append(data_.substr(pos_, end - pos_));
                pos_ = end;
                continue;
            }
            const uint64_t escAt = here();
            ++pos_;
            if (atEnd()) return fail(start, "unterminated string");
            char e = data_[pos_++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    int32_t cp = hex4();
                    if (cp < 0) return fail(escAt, "invalid \\u escape");
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(escAt, "unpaired surrogate");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (!have(2) || data_[pos_] != '\\' || data_[pos_ + 1] != 'u')
                            return fail(escAt, "unpaired surrogate");
                        pos_ += 2;
                        int32_t lo = hex4();
                        if (lo < 0xDC00 || lo > 0xDFFF) return fail(escAt, "unpaired surrogate");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    }
                    text::appendUtf8(out, static_cast<char32_t>(cp));
                    break;
                }
                default:
                    return fail(escAt, "invalid escape");
            }
        }
        if (raw) return true;
        if (hex_) {
            auto bytes = hexDecode(out);
            if (!bytes) return fail(start, "invalid hexadecimal string");
            out = std::move(*bytes);
        } else if (!out.empty() && out[0] == '\0') {
            auto bytes = hexDecode(std::string_view(out).substr(1));
            if (!bytes)
                return fail(start,
                            "a string that starts with \\u0000 must be hexadecimal after it");
            out = std::move(*bytes);
        }
        return true;
    }

    std::FILE* file_ = nullptr;
    std::string buf_;        // a stream's bytes from base_ on
    std::string_view data_;  // the bytes at hand: the text, or buf_
    uint64_t base_ = 0;      // absolute offset of data_[0]
    size_t pos_ = 0;         // reading position in data_
    bool eof_ = false;
    int readError_ = 0;
    std::optional<uint64_t> mark_;  // the current member's key: kept for its complaints
    uint64_t counted_ = 0;          // the line count is up to this absolute offset
    size_t line_ = 1, column_ = 1;
    JsonSink& sink_;
    bool hex_;
    bool any_;  // values of every kind; others than strings and objects kept as written
    std::vector<char> open_;  // other()'s, kept so a value costs no allocation
    std::string scratch_;
    std::optional<JsonError> err_;
};

}  // namespace

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there does not start
// one.
size_t utf8Length(std::string_view s, size_t i) {
    if (static_cast<unsigned char>(s[i]) < 0x80) return 1;
    const text::Decoded d = text::decodeUtf8(s, i);
    return d.invalid ? 0 : d.len;
}

void appendU00(std::string& out, unsigned char c) {
    out += "\\u00";
    text::appendHex(out, c, 2);
}

// The escapes JSON and a terminal both need: quotes, backslash, C0, DEL and C1
// (U+0080..U+009F, two bytes c2 80..c2 9f). Returns the bytes consumed at s[i], 0 when
// the character there is to be written as it is.
size_t appendControl(std::string& out, std::string_view s, size_t i, bool quotes) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
        case '"':
            if (!quotes) return 0;
            out += "\\\"";
            return 1;
        case '\\':
            if (!quotes) return 0;
            out += "\\\\";
            return 1;
        case '\n':
            out += "\\n";
            return 1;
        case '\r':
            out += "\\r";
            return 1;
        case '\t':
            out += "\\t";
            return 1;
        case '\b':
            out += "\\b";
            return 1;
        case '\f':
            out += "\\f";
            return 1;
        default:
            break;
    }
    if (c < 0x20 || c == 0x7F) {
        appendU00(out, c);
        return 1;
    }
    if (c == 0xC2 && i + 1 < s.size()) {
        const auto c1 = static_cast<unsigned char>(s[i + 1]);
        if (c1 >= 0x80 && c1 <= 0x9F) {
            appendU00(out, c1);
            return 2;
        }
    }
    return 0;
}

}  // namespace

bool validUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8Length(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

void appendEscaped(std::string& out, std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        if (size_t n = appendControl(out, s, i, true)) {
            i += n;
            continue;
        }
        // Runs of plain characters are copied at once.
        size_t end = i + 1;
        while (end < s.size()) {
            const auto c = static_cast<unsigned char>(s[end]);
            if (c < 0x20 || c == '"' || c == '\\' || c == 0x7F || c == 0xC2) break;
            ++end;
        }
        out.append(s.substr(i, end - i));
        i = end;
    }
}

void appendShown(std::string& out, std::string_view s, bool quotes) {
    for (size_t i = 0; i < s.size();) {
        if (size_t n = appendControl(out, s, i, quotes)) {
            i += n;
            continue;
        }
        size_t n = utf8Length(s, i);
        if (n == 0) {
            const auto c = static_cast<unsigned char>(s[i]);
            out += "\\x";
            text::appendHex(out, c, 2);
            ++i;
            continue;
        }
        out.append(s.substr(i, n));
        i += n;
    }
}

namespace {

// The hexadecimal of s straight into out, without a string of its own per value.
void appendHexBytes(std::string& out, std::string_view s) {
    const size_t at = out.size();
    out.resize(at + s.size() * 2);
    char* d = out.data() + at;
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        *d++ = kHexDigits[u >> 4];
        *d++ = kHexDigits[u & 0xF];
    }
}

}  // namespace

JsonWriter::JsonWriter(bool hex, std::function<void(std::string_view)> emit)
    : hex_(hex), emit_(std::move(emit)) {}

void JsonWriter::string(std::string_view s) {
    buf_ += '"';
    if (hex_) {
        appendHexBytes(buf_, s);
    } else if ((s.empty() || s[0] != '\0') && validUtf8(s)) {
        appendEscaped(buf_, s);
    } else {
        buf_ += "\\u0000";
        appendHexBytes(buf_, s);
    }
    buf_ += '"';
}

void JsonWriter::member(std::string_view key) {
    if (!first_.empty()) {
        if (!first_.back()) buf_ += ',';
        first_.back() = false;
    }
    string(key);
    buf_ += ':';
}

void JsonWriter::maybeFlush() {
    if (buf_.size() >= kFlushSize) {
        emit_(buf_);
        buf_.clear();
    }
}

void JsonWriter::beginObject() {
    buf_ += '{';
    first_.push_back(true);
}

void JsonWriter::beginObject(std::string_view key) {
    member(key);
    beginObject();
}

void JsonWriter::endObject() {
    buf_ += '}';
    if (!first_.empty()) first_.pop_back();
    maybeFlush();
}

void JsonWriter::pair(std::string_view key, std::string_view value) {
    member(key);
    string(value);
    maybeFlush();
}

void JsonWriter::finish() {
    if (!buf_.empty()) emit_(buf_);
    buf_.clear();
}

std::string JsonError::text() const {
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + message;
}

std::optional<JsonError> readJson(std::string_view input, JsonSink& sink, bool hex, bool any) {
    return Reader(input, sink, hex, any).run();
}

std::optional<JsonError> readJson(std::FILE* input, JsonSink& sink, bool hex, bool any) {
    return Reader(input, sink, hex, any).run();
}

std::optional<JsonError> readJsonValue(std::string_view input, JsonSink& sink) {
    return Reader(input, sink, false, true).run(true);
}

}  // namespace vornctl
