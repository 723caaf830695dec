#include "ctl/json.h"

#include "text/hex.h"
#include "text/json.h"
#include "text/utf8.h"

#include <cstdint>
#include <vector>

namespace vornctl {

namespace {

constexpr size_t kFlushSize = 1 << 16;

// A reader of the input in one pass.
class Reader {
  public:
    Reader(std::string_view in, JsonSink& sink, bool hex) : in_(in), sink_(sink), hex_(hex) {}

    std::optional<JsonError> run() {
        skipSpace();
        if (!object()) return err_;
        skipSpace();
        if (pos_ != in_.size()) {
            fail(pos_, "unexpected data after the object");
            return err_;
        }
        return std::nullopt;
    }

  private:
    bool fail(size_t at, std::string message) {
        err_ = JsonError{std::move(message), at, 1, 1};
        for (size_t i = 0; i < at && i < in_.size(); ++i) {
            if (in_[i] == '\n') {
                ++err_->line;
                err_->column = 1;
            } else {
                ++err_->column;
            }
        }
        return false;
    }

    bool atEnd() const { return pos_ >= in_.size(); }

    void skipSpace() {
        while (!atEnd() &&
               (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r'))
            ++pos_;
    }

    bool expect(char c, const char* what) {
        if (atEnd()) return fail(pos_, std::string("unexpected end of input, expected ") + what);
        if (in_[pos_] != c) return fail(pos_, std::string("expected ") + what);
        ++pos_;
        return true;
    }

    bool sinkResult(size_t at, std::string e) {
        if (!e.empty()) return fail(at, std::move(e));
        return true;
    }

    // The objects open at once are kept on a stack of their own, so nesting as deep as
    // the engine allows costs no call depth.
    bool object() {
        if (!expect('{', "'{'")) return false;
        std::vector<size_t> open;  // where the key of each nested object being read began
        bool justOpened = true;
        for (;;) {
            skipSpace();
            bool closed = false;
            if (justOpened && !atEnd() && in_[pos_] == '}') {
                ++pos_;
                closed = true;
            }
            justOpened = false;
            if (!closed) {
                size_t keyAt = pos_;
                std::string key;
                if (atEnd() || in_[pos_] != '"') {
                    if (atEnd()) return fail(pos_, "unexpected end of input, expected a key");
                    return fail(pos_, "expected a key in double quotes");
                }
                if (!string(key)) return false;
                skipSpace();
                if (!expect(':', "':'")) return false;
                skipSpace();
                if (atEnd()) return fail(pos_, "unexpected end of input, expected a value");
                if (in_[pos_] == '"') {
                    std::string value;
                    if (!string(value)) return false;
                    if (!sinkResult(keyAt, sink_.pair(key, std::move(value)))) return false;
                } else if (in_[pos_] == '{') {
                    if (!sinkResult(keyAt, sink_.beginObject(key))) return false;
                    if (open.size() + 2 > kMaxJsonDepth)
                        return fail(pos_,
                                    "objects nested deeper than " + std::to_string(kMaxJsonDepth));
                    ++pos_;
                    open.push_back(keyAt);
                    justOpened = true;
                    continue;
                } else {
                    return fail(pos_, "expected a string or an object as value");
                }
            }
            // After a value, or after an object closed: a comma, or the end of objects.
            for (;;) {
                if (closed) {
                    if (open.empty()) return true;
                    size_t keyAt = open.back();
                    open.pop_back();
                    if (!sinkResult(keyAt, sink_.endObject())) return false;
                }
                skipSpace();
                if (atEnd()) return fail(pos_, "unexpected end of input, expected ',' or '}'");
                if (in_[pos_] == ',') {
                    ++pos_;
                    break;
                }
                if (in_[pos_] != '}') return fail(pos_, "expected ',' or '}'");
                ++pos_;
                closed = true;
            }
        }
    }

    // Four hex digits at pos_, or -1.
    int32_t hex4() {
        if (in_.size() - pos_ < 4) return -1;
        int32_t v = 0;
        for (size_t i = 0; i < 4; ++i) {
            int d = text::hexValue(in_[pos_ + i]);
            if (d < 0) return -1;
            v = v * 16 + d;
        }
        pos_ += 4;
        return v;
    }

    bool string(std::string& out) {
        size_t start = pos_;
        ++pos_;  // opening quote
        for (;;) {
            if (atEnd()) return fail(start, "unterminated string");
            char c = in_[pos_];
            if (c == '"') {
                ++pos_;
                break;
            }
            if (static_cast<unsigned char>(c) < 0x20)
                return fail(pos_, "control character in string");
            if (c != '\\') {
                // Runs of plain bytes are copied at once.
                size_t end = pos_;
                while (end < in_.size() && in_[end] != '"' && in_[end] != '\\' &&
                       static_cast<unsigned char>(in_[end]) >= 0x20)
                    ++end;
                out.append(in_.substr(pos_, end - pos_));
                pos_ = end;
                continue;
            }
            size_t escAt = pos_;
            ++pos_;
            if (atEnd()) return fail(start, "unterminated string");
            char e = in_[pos_++];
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
                        if (in_.size() - pos_ < 2 || in_[pos_] != '\\' || in_[pos_ + 1] != 'u')
                            return fail(escAt, "unpaired surrogate");
                        pos_ += 2;
                        int32_t lo = hex4();
                        if (lo < 0xDC00 || lo > 0xDFFF) return fail(escAt, "unpaired surrogate");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    }
                    if (cp < 0x100)
                        out += static_cast<char>(cp);
                    else
                        text::appendUtf8(out, static_cast<char32_t>(cp));
                    break;
                }
                default:
                    return fail(escAt, "invalid escape");
            }
        }
        if (hex_) {
            auto bytes = hexDecode(out);
            if (!bytes) return fail(start, "invalid hexadecimal string");
            out = std::move(*bytes);
        }
        return true;
    }

    std::string_view in_;
    JsonSink& sink_;
    bool hex_;
    size_t pos_ = 0;
    std::optional<JsonError> err_;
};

}  // namespace

JsonWriter::JsonWriter(bool hex, std::function<void(std::string_view)> emit)
    : hex_(hex), emit_(std::move(emit)) {}

void JsonWriter::string(std::string_view s) {
    buf_ += '"';
    if (hex_) {
        buf_ += hexEncode(s);
    } else {
        text::appendJSONEscaped(buf_, s);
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

std::optional<JsonError> readJson(std::string_view input, JsonSink& sink, bool hex) {
    return Reader(input, sink, hex).run();
}

}  // namespace vornctl
