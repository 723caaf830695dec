// The forms by name, and the order in which a value's default form is found.
#include "decode/decode.h"

#include <algorithm>

#include "decode/forms.h"
#include "text/json_pretty.h"
#include "text/utf8.h"

namespace decode {
namespace {

struct Names {
    Form form;
    std::string_view display;
    std::string_view config;
};

// The row order is the order allForms() gives, and so the order of results in formsOf() and
// decodeEvery(). A form without a row would be named "hex".
constexpr Names kNames[] = {
    {Form::Text, "text", "text"},
    {Form::JSON, "JSON", "json"},
    {Form::MessagePack, "MessagePack", "msgpack"},
    {Form::CBOR, "CBOR", "cbor"},
    {Form::Protobuf, "Protocol Buffers", "protobuf"},
    {Form::Gzip, "gzip", "gzip"},
    {Form::Zlib, "zlib", "zlib"},
    {Form::Zstd, "zstd", "zstd"},
    {Form::LZ4, "LZ4", "lz4"},
    {Form::Snappy, "Snappy", "snappy"},
    {Form::Time, "time", "time"},
    {Form::Integer, "integer", "int"},
    {Form::UUID, "UUID", "uuid"},
    {Form::Hex, "hex", "hex"},
};

// A compressed value inside a compressed value inside ...: this many layers are opened.
constexpr int kMaxLayers = 4;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto low = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return low(x) == low(y);
           });
}

// An object or array, laid out; a lone number or string is JSON too, but nothing to lay
// out, and stays text.
std::optional<std::string> structuredJSON(std::string_view b, const Limits& l) {
    size_t i = 0;
    while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\n' || b[i] == '\r')) ++i;
    // Decided by the first byte after white space, so other values cost no parse.
    if (i == b.size() || (b[i] != '{' && b[i] != '[')) return std::nullopt;
    auto p = text::prettyJSON(b, static_cast<int>(std::min<size_t>(l.maxDepth, 1000)));
    // A layout that fits on one line gains nothing over the text, so it is declined.
    if (!p || p->find('\n') == std::string::npos) return std::nullopt;
    return p;
}

// Declared ahead because the three functions recurse: decodeLayer() hands compressed forms to
// decompressed(), which passes the output to defaultLayer(), which calls decodeLayer() again. Only
// decompressed() raises layer.
std::optional<Decoded> decodeLayer(Form f, std::string_view b, const Limits& l, int layer);

Decoded defaultLayer(std::string_view b, const Limits& l, int layer) {
    static constexpr Form kOrder[] = {Form::MessagePack, Form::CBOR,   Form::Protobuf, Form::Gzip,
                                      Form::Zlib,        Form::Zstd,   Form::LZ4,      Form::Snappy,
                                      Form::Time,        Form::Integer};
    // topJSON counts at layer 0 only; decompressed output is tried as JSON regardless.
    if (auto j = layer > 0 || l.topJSON ? structuredJSON(b, l) : std::nullopt) {
        Decoded d;
        d.chain.push_back(Form::JSON);
        d.text = std::move(*j);
        return d;
    }
    // Text must come before the binary forms, as short text can pass for them: "1" is byte 0x31,
    // which is also a whole MessagePack integer, 49. Empty input counts as printable and ends here
    // too.
    if (isPrintableText(b)) return *decodeLayer(Form::Text, b, l, layer);
    for (Form f : kOrder) {
        if (auto d = decodeLayer(f, b, l, layer)) return std::move(*d);
    }
    // The result is dereferenced unchecked, so uuidText() must accept whatever plausibleUuid()
    // accepts. The plausibility test guards the default only; a UUID asked for by name skips it.
    if (detail::plausibleUuid(b)) return *decodeLayer(Form::UUID, b, l, layer);
    return *decodeLayer(Form::Hex, b, l, layer);
}

std::optional<Decoded> decompressed(Form f, std::string_view b, const Limits& l, int layer) {
    // Layers 0 to 3 are opened. At layer 4 every compressed form declines, and defaultLayer() goes
    // on to the later forms, at the last hex.
    if (layer >= kMaxLayers) return std::nullopt;
    // The division tests for overflow before multiplying, so maxRatio must not be zero. 1000 bytes
    // at ratio 100 give a cap of 100000, well under the default maxOutput.
    const size_t ratioCap = b.size() > SIZE_MAX / l.maxRatio ? SIZE_MAX : b.size() * l.maxRatio;
    const size_t cap = std::min(l.maxOutput, ratioCap);
    std::vector<std::string> notes;
    std::optional<std::string> out;
    switch (f) {
        case Form::Gzip:
            out = detail::gunzip(b, cap, notes, l.cancel);
            break;
        case Form::Zlib:
            out = detail::unzlib(b, cap, notes, l.cancel);
            break;
        case Form::Zstd:
            out = detail::unzstd(b, cap, notes, l.cancel);
            break;
        case Form::LZ4:
            out = detail::unlz4(b, cap, notes, l.cancel);
            break;
        case Form::Snappy:
            out = detail::unsnappy(b, cap, notes, l.cancel);
            break;
        default:
            return std::nullopt;
    }
    // A cancel that arrives just as the decompressor finishes still discards the output, before
    // another layer is begun.
    if (!out || detail::cancelled(l.cancel)) return std::nullopt;
    Decoded inner;
    // A note from the decompressor is taken as the sign that its output was cut; without one the
    // output goes straight to defaultLayer().
    std::vector<std::string> prefixNotes;
    // Output cut at the limit is no whole document: JSON is laid out as far as it goes.
    if (auto j = notes.empty() ? std::nullopt : detail::jsonPrefixText(*out, l, prefixNotes)) {
        inner.chain.push_back(Form::JSON);
        inner.text = std::move(*j);
        inner.notes = std::move(prefixNotes);
    } else {
        inner = defaultLayer(*out, l, layer + 1);
    }
    // Each layer puts its form in front of what the inner one found: MessagePack in zstd in gzip
    // grows from {MessagePack} to {Zstd, MessagePack} to {Gzip, Zstd, MessagePack}. Notes keep the
    // same order, outer first.
    Decoded d;
    d.chain.reserve(inner.chain.size() + 1);
    d.chain.push_back(f);
    for (Form g : inner.chain) d.chain.push_back(g);
    d.text = std::move(inner.text);
    d.notes = std::move(notes);
    d.notes.insert(d.notes.end(), inner.notes.begin(), inner.notes.end());
    // The layer right above the hex dump finds inner.inner empty and gives its own output; layers
    // further out pass those bytes on. Moving out is fine by now, as the inner result owns its
    // text.
    if (inner.last() == Form::Hex) {
        d.inner = inner.inner.empty() ? std::move(*out) : std::move(inner.inner);
    }
    return d;
}

std::optional<Decoded> decodeLayer(Form f, std::string_view b, const Limits& l, int layer) {
    Decoded d;
    d.chain.push_back(f);
    std::optional<std::string> t;
    switch (f) {
        // Text and Hex return a value whatever the bytes are; defaultLayer() relies on this when
        // it dereferences them.
        case Form::Text:
            // The bytes as they are; the view shows what is not printable as placeholders.
            d.text.assign(b.substr(0, std::min(b.size(), l.maxText)));
            if (b.size() > l.maxText)
                d.notes.push_back("text cut at " + detail::sizeText(l.maxText));
            return d;
        case Form::Hex:
            d.text = detail::hexDump(b, l.maxText);
            return d;
        // Asked for by name, JSON is not held to objects and arrays as in structuredJSON(), and
        // topJSON is not looked at.
        case Form::JSON:
            t = text::prettyJSON(b, static_cast<int>(std::min<size_t>(l.maxDepth, 1000)));
            break;
        case Form::MessagePack:
            t = detail::msgpackText(b, l, d.notes);
            break;
        case Form::CBOR:
            t = detail::cborText(b, l, d.notes);
            break;
        case Form::Protobuf:
            // The parser copies every field: a value beyond the output limit is not tried.
            if (b.size() > l.maxOutput) return std::nullopt;
            t = detail::protobufText(b, l, d.notes);
            break;
        case Form::Gzip:
        case Form::Zlib:
        case Form::Zstd:
        case Form::LZ4:
        case Form::Snappy:
            // decompressed() builds the whole chain itself, so d is dropped here.
            return decompressed(f, b, l, layer);
        case Form::Time:
            t = detail::timeText(b);
            break;
        case Form::Integer:
            t = detail::integerText(b);
            break;
        case Form::UUID:
            t = detail::uuidText(b);
            break;
    }
    // Notes a decoder left before it declined go away with d.
    if (!t) return std::nullopt;
    d.text = std::move(*t);
    return d;
}

}  // namespace

// Built once, on first use; the reference stays valid for the rest of the run.
const std::vector<Form>& allForms() {
    static const std::vector<Form> forms = [] {
        std::vector<Form> v;
        for (const Names& n : kNames) v.push_back(n.form);
        return v;
    }();
    return forms;
}

std::string_view displayName(Form f) {
    for (const Names& n : kNames) {
        if (n.form == f) return n.display;
    }
    return "hex";
}

std::string_view configName(Form f) {
    for (const Names& n : kNames) {
        if (n.form == f) return n.config;
    }
    return "hex";
}

std::optional<Form> formNamed(std::string_view name) {
    for (const Names& n : kNames) {
        if (equalsIgnoringCase(name, n.config) || equalsIgnoringCase(name, n.display))
            return n.form;
    }
    if (equalsIgnoringCase(name, "integer")) return Form::Integer;
    return std::nullopt;
}

// These are the forms decodeLayer() sends to decompressed(); a new compressed form belongs in both
// places.
bool isCompressed(Form f) {
    return f == Form::Gzip || f == Form::Zlib || f == Form::Zstd || f == Form::LZ4 ||
           f == Form::Snappy;
}

std::string Decoded::title() const {
    if (!label.empty()) return label;
    std::string s;
    for (Form f : chain) {
        if (!s.empty()) s += " \u2192 ";
        s += displayName(f);
    }
    return s;
}

std::optional<Decoded> decodeAs(Form f, std::string_view bytes, const Limits& limits) {
    return decodeLayer(f, bytes, limits, 0);
}

Decoded decodeDefault(std::string_view bytes, const Limits& limits) {
    return defaultLayer(bytes, limits, 0);
}

// Only the outermost form of the default counts: for zstd around JSON the list starts with Zstd,
// and JSON is not added for its contents. Text and hex go last unless one of them is the default.
std::vector<Form> formsOf(std::string_view bytes, const Limits& limits) {
    std::vector<Form> out{decodeDefault(bytes, limits).chain.front()};
    for (Form f : allForms()) {
        if (std::find(out.begin(), out.end(), f) != out.end()) continue;
        const bool always = f == Form::Text || f == Form::Hex;
        if (always) continue;
        // Protobuf is only parsed, not laid out. The size test repeats the one in decodeLayer(),
        // so that a form listed here is not refused there for its size.
        if (f == Form::Protobuf ? bytes.size() <= limits.maxOutput && detail::protobufParses(bytes)
                                : decodeAs(f, bytes, limits).has_value())
            out.push_back(f);
    }
    for (Form f : {Form::Text, Form::Hex}) {
        if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(f);
    }
    return out;
}

// skip is compared with the form tried, not with the chain it yields: skipping JSON still lets
// gzip around JSON through.
std::vector<Decoded> decodeEvery(std::string_view bytes, const Limits& limits,
                                 const std::vector<Form>& skip) {
    std::vector<Decoded> out;
    for (Form f : allForms()) {
        if (f == Form::Text || f == Form::Hex) continue;
        if (std::find(skip.begin(), skip.end(), f) != skip.end()) continue;
        if (auto d = decodeAs(f, bytes, limits)) out.push_back(std::move(*d));
    }
    return out;
}

bool isPrintableText(std::string_view s) {
    for (size_t pos = 0; pos < s.size();) {
        const auto c = static_cast<unsigned char>(s[pos]);
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return false;
            ++pos;
            continue;
        }
        const text::Decoded d = text::decodeUtf8(s, pos);
        // U+0080 to U+009F are control characters too, though valid UTF-8: the bytes C2 85 are
        // refused.
        if (d.invalid || (d.cp >= 0x80 && d.cp < 0xA0)) return false;
        pos += d.len;
    }
    return true;
}

// The newline after the last line taken is left out: for "a\nb\nc" and 2 lines pos goes to 2, then
// 4, and the result is "a\nb". The result is a view into t, so t's bytes must outlive it.
std::string_view firstLines(std::string_view t, size_t lines) {
    size_t pos = 0;
    for (size_t i = 0; i < lines; ++i) {
        const size_t nl = t.find('\n', pos);
        if (nl == std::string_view::npos) return t;
        pos = nl + 1;
    }
    // With lines at 0 pos is still 0, and pos - 1 would wrap round to the whole text.
    return t.substr(0, pos == 0 ? 0 : pos - 1);
}

// A larger unit is used only when it divides n exactly, so nothing is rounded: 1572864 gives "1536
// KiB", 1000 gives "1000 bytes".
std::string detail::sizeText(size_t n) {
    if (n >= (size_t{1} << 20) && n % (size_t{1} << 20) == 0)
        return std::to_string(n >> 20) + " MiB";
    if (n >= 1024 && n % 1024 == 0) return std::to_string(n >> 10) + " KiB";
    return std::to_string(n) + " bytes";
}

// The cap named may come from the ratio, not maxOutput: 1024 bytes of input at ratio 100 give
// "output cut at 100 KiB".
std::string detail::cutNote(size_t cap) {
    return "output cut at " + sizeText(cap);
}

}  // namespace decode
