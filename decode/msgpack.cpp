// MessagePack through msgpack-cxx's visitor parse: no object tree is built, so a value of
// any size or depth costs its length in time and the stack of open containers in memory.
#define MSGPACK_NO_BOOST
#include <msgpack.hpp>

#include "decode/forms.h"
#include "decode/layout.h"
#include "text/hex.h"

namespace decode::detail {
namespace {

// Feeds parse events straight into the Layout. Map keys need no handling of their own: they arrive
// as ordinary items, and the Layout tells key from value by their alternation.
class Visitor : public msgpack::null_visitor {
  public:
    explicit Visitor(Layout& l) : l_(l) {}
    bool visit_nil() { return item("null"); }
    bool visit_boolean(bool v) { return item(v ? "true" : "false"); }
    bool visit_positive_integer(uint64_t v) { return item(std::to_string(v)); }
    bool visit_negative_integer(int64_t v) { return item(std::to_string(v)); }
    bool visit_float32(float v) { return item(number(v)); }
    bool visit_float64(double v) { return item(number(v)); }
    bool visit_str(const char* v, uint32_t size) { return item(quoted(std::string_view(v, size))); }
    bool visit_bin(const char* v, uint32_t size) {
        return item(hexBytes(std::string_view(v, size)));
    }
    bool visit_ext(const char* v, uint32_t size) {
        // The first byte is the type, the rest its data.
        if (size == 0) return false;
        // The type is signed: the bytes ff 01 02 give ext(-1, h'0102').
        const auto type = static_cast<int8_t>(v[0]);
        return item("ext(" + std::to_string(type) + ", " +
                    hexBytes(std::string_view(v + 1, size - 1)) + ")");
    }
    // The announced element count is not needed, because end_array() closes the level.
    bool start_array(uint32_t) {
        l_.open('[', ']', false);
        return true;
    }
    bool end_array() {
        l_.close();
        return true;
    }
    bool start_map(uint32_t) {
        l_.open('{', '}', true);
        return true;
    }
    bool end_map() {
        l_.close();
        return true;
    }
    // Both error callbacks only raise the flag; msgpackText() reads it once the parse has
    // returned.
    void parse_error(size_t, size_t) { failed = true; }
    void insufficient_bytes(size_t, size_t) { failed = true; }
    bool failed = false;

  private:
    bool item(const std::string& s) {
        l_.scalar(s);
        return true;
    }
    Layout& l_;
};

}  // namespace

// Succeeds only when the input is exactly one complete value. Output goes to a local Layout, and
// notes are added by finish() alone, so a rejected input leaves notes untouched.
std::optional<std::string> msgpackText(std::string_view b, const Limits& lim,
                                       std::vector<std::string>& notes) {
    if (b.empty()) return std::nullopt;
    Layout layout(lim.maxDepth, lim.maxText);
    Visitor v(layout);
    size_t off = 0;
    bool ok = false;
    try {
        ok = msgpack::parse(b.data(), b.size(), off, v);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // off is where the parse stopped, so bytes left after the first value cause rejection, as does
    // a container still open.
    if (!ok || v.failed || off != b.size() || layout.depth() != 0) return std::nullopt;
    return layout.finish(notes);
}

}  // namespace decode::detail
