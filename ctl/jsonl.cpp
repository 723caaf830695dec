/*
 * Turns a stream of JSON Lines into pairs, one line at a time. A line that is not blank loses its
 * ending, is parsed by readJsonValue into a local sink that either picks out the key field or
 * accepts everything, and then goes to the caller's sink as text. The first fault ends the
 * reading, when the pairs of earlier lines have already been handed over.
 */
#include "ctl/jsonl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "text/quote.h"

namespace vornctl {

namespace {

// Finds the field among the outermost members of a line's object; nested members are
// only checked.
class FieldSink : public JsonSink {
  public:
    explicit FieldSink(const std::string& field) : field_(field) {}

    std::string beginObject(std::string_view key) override {
        // The depth rises for every object passed, so in {"a":{"id":"x"}} the inner id is met at
        // depth 1 and not taken as the key.
        if (depth_++ == 0 && key == field_) return "field " + named() + " is an object";
        return "";
    }
    std::string endObject() override {
        --depth_;
        return "";
    }
    std::string pair(std::string_view key, std::string value) override {
        if (depth_ == 0 && key == field_) key_ = std::move(value);
        return "";
    }
    std::string other(std::string_view key, std::string text) override {
        if (depth_ != 0 || key != field_) return "";
        const char c = text[0];
        // In JSON only a number starts with a minus sign or a digit, so one character is enough to
        // refuse arrays, true, false and null.
        if (c != '-' && (c < '0' || c > '9'))
            return "field " + named() + " is neither a string nor a number";
        key_ = std::move(text);
        return "";
    }

    std::string named() const { return text::quote(field_); }
    std::optional<std::string> key_;

  private:
    const std::string& field_;
    size_t depth_ = 0;
};

class CheckSink : public JsonSink {
  public:
    std::string beginObject(std::string_view) override { return ""; }
    std::string endObject() override { return ""; }
    std::string pair(std::string_view, std::string) override { return ""; }
};

bool blank(std::string_view s) {
    return s.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

std::optional<JsonError> readJsonLines(std::FILE* in, JsonSink& sink,
                                       const std::optional<std::string>& keyField) {
    struct Free {
        void operator()(char* p) const { std::free(p); }
    };
    std::unique_ptr<char, Free> buf;
    size_t cap = 0;
    uint64_t offset = 0;
    for (size_t number = 1;; ++number) {
        // getline may reallocate the buffer, so it gets the bare pointer, and ownership is taken
        // back at once, before any return, even after a failure.
        char* raw = buf.release();
        errno = 0;
        const ssize_t got = ::getline(&raw, &cap, in);
        buf.reset(raw);
        if (got < 0) {
            if (std::ferror(in))
                return JsonError{std::string("reading: ") + std::strerror(errno ? errno : EIO),
                                 offset, number, 1};
            return std::nullopt;
        }
        std::string_view line(raw, static_cast<size_t>(got));
        const uint64_t at = offset;
        // Counted before the line ending is cut off, so that offsets stay those of the stream.
        offset += line.size();
        if (line.ends_with('\n')) line.remove_suffix(1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (blank(line)) continue;
        // The parser sees one line only: its offset is moved by the line's start and its line
        // number replaced, while the column already fits.
        auto onLine = [&](JsonError e) {
            e.offset += at;
            e.line = number;
            return e;
        };
        std::string key;
        if (keyField) {
            FieldSink fields(*keyField);
            const size_t first = line.find_first_not_of(" \t");
            if (line[first] != '{')
                return onLine(JsonError{"not an object, which --key needs", first, 1, first + 1});
            if (auto e = readJsonValue(line, fields)) return onLine(*e);
            if (!fields.key_)
                return onLine(JsonError{"no field " + fields.named(), first, 1, first + 1});
            key = std::move(*fields.key_);
        } else {
            CheckSink check;
            if (auto e = readJsonValue(line, check)) return onLine(*e);
            key = std::to_string(number);
            if (key.size() < kLineKeyDigits) key.insert(0, kLineKeyDigits - key.size(), '0');
        }
        if (std::string e = sink.pair(key, std::string(line)); !e.empty())
            return JsonError{std::move(e), at, number, 1};
    }
}

}  // namespace vornctl
