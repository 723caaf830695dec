// Arbitrary bytes as a JSON document for vornctl load, and as vornview's arguments.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/options.h"
#include "ctl/json.h"
#include "targets.h"
#include "text/quote.h"

namespace fuzz {
namespace {

// Prints the message and aborts, so a broken rule ends the run as a crash. It never returns, which
// is why callers can go on after a check as if the rule held.
[[noreturn]] void broken(const std::string& what) {
    std::fprintf(stderr, "fuzz rule broken: %s\n", what.c_str());
    std::abort();
}

struct JsonEvent {
    enum Kind { Begin, End, Pair } kind;
    std::string key;
    std::string value;
    // Compares kind, key and value; comparing two vectors of events therefore also catches a
    // changed order.
    bool operator==(const JsonEvent&) const = default;
};

// Flattens the reader's calls into one list in call order. Nesting survives only as Begin and End
// marks, so an object "a" holding the pair b = 1 becomes Begin a, Pair b 1, End.
class Recorder : public vornctl::JsonSink {
  public:
    std::vector<JsonEvent> events;
    std::string beginObject(std::string_view key) override {
        events.push_back({JsonEvent::Begin, std::string(key), {}});
        return {};
    }
    std::string endObject() override {
        events.push_back({JsonEvent::End, {}, {}});
        return {};
    }
    std::string pair(std::string_view key, std::string value) override {
        events.push_back({JsonEvent::Pair, std::string(key), std::move(value)});
        return {};
    }
};

// Replays recorded events through the writer. The outermost object is added here, so an empty list
// still gives a document, and hex must match the mode the events were read in.
std::string writeBack(const std::vector<JsonEvent>& events, bool hex) {
    std::string out;
    vornctl::JsonWriter w(hex, [&](std::string_view s) { out += s; });
    w.beginObject();
    for (const JsonEvent& e : events) {
        switch (e.kind) {
            case JsonEvent::Begin:
                w.beginObject(e.key);
                break;
            case JsonEvent::End:
                w.endObject();
                break;
            case JsonEvent::Pair:
                w.pair(e.key, e.value);
                break;
        }
    }
    w.endObject();
    w.finish();
    return out;
}

void jsonRoundTrip(std::string_view doc, bool hex) {
    Recorder first;
    std::optional<vornctl::JsonError> err = vornctl::readJson(doc, first, hex);
    if (err) {
        // An offset equal to the size is allowed, as input can break off at its end: 3 bytes may
        // report offset 3 but not 4.
        if (err->offset > doc.size()) broken("error offset past the end: " + err->text());
        if (err->line < 1 || err->column < 1) broken("error position not 1-based");
        return;
    }
    // The running depth catches what a final sum would miss: End then Begin adds up to 0 but
    // reaches -1 at the first step. This comes before writeBack, which replays the events
    // unchecked.
    int open = 0;
    for (const JsonEvent& e : first.events) {
        open += e.kind == JsonEvent::Begin ? 1 : e.kind == JsonEvent::End ? -1 : 0;
        if (open < 0) broken("an object ended that was not begun");
    }
    if (open != 0) broken("objects left open after a document that was accepted");
    const std::string written = writeBack(first.events, hex);
    Recorder second;
    err = vornctl::readJson(written, second, hex);
    if (err) broken("the written form is refused: " + err->text());
    if (second.events != first.events) broken("the written form reads back differently");
}

bool hasControlByte(std::string_view s) {
    for (char ch : s) {
        // Where char is signed, a byte such as 0xC3 is negative and would pass for a control byte
        // without the cast.
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// Values of every kind (load --any): each one handed over is a piece of the document and
// one JSON value in itself; a document read without --any reads the same with it.
class AnyRecorder : public Recorder {
  public:
    // Must be set before reading, since other() searches it; it is a view, so the document has to
    // outlive the recorder.
    std::string_view doc;
    // Records the value as an ordinary pair once both checks pass; text is moved from last because
    // the checks and the message need it.
    std::string other(std::string_view key, std::string text) override {
        if (doc.find(text) == std::string_view::npos) broken("a value that is not in the input");
        Recorder inner;
        if (auto e = vornctl::readJsonValue(text, inner))
            broken("a value handed over that is no JSON value: " + e->text());
        return pair(key, std::move(text));
    }
};

void jsonAny(std::string_view doc) {
    AnyRecorder any;
    any.doc = doc;
    auto err = vornctl::readJson(doc, any, false, true);
    if (err && (err->offset > doc.size() || err->line < 1 || err->column < 1))
        broken("error position out of place: " + err->text());
    Recorder plain;
    // Only a document the plain read accepts is compared. A plain refusal proves nothing, since
    // the document may hold values that only the other mode takes.
    if (!vornctl::readJson(doc, plain, false) && (err || plain.events != any.events))
        broken("a document without other values reads differently with --any");
}

}  // namespace

int json(const uint8_t* data, size_t size) {
    std::string_view doc(reinterpret_cast<const char*>(data), size);
    jsonRoundTrip(doc, false);
    jsonRoundTrip(doc, true);
    jsonAny(doc);
    return 0;
}

int commandLine(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args;
    // Splits at NUL bytes. The <= keeps an empty last argument: "a" followed by NUL gives "a" and
    // "", and empty input gives one empty argument.
    for (size_t at = 0; at <= in.size();) {
        size_t nul = in.find('\0', at);
        if (nul == std::string_view::npos) nul = in.size();
        args.emplace_back(in.substr(at, nul - at));
        at = nul + 1;
        // Stops once 65 arguments are held; the rest of the input is dropped.
        if (args.size() > 64) break;
    }
    CommandLine cl = parseCommandLine(args);
    if (cl.outcome == CommandLine::Outcome::Error &&
        (cl.complaint.empty() || cl.complaint.find('\n') != std::string::npos)) {
        broken("a complaint is not one line: " + text::quote(cl.complaint));
    }
    if (cl.outcome == CommandLine::Outcome::Run && cl.files.size() > args.size()) {
        broken("more files than arguments");
    }
    for (const std::string& a : args) {
        if (auto d = parseDuration(a)) {
            const std::string text = formatDuration(*d);
            auto back = parseDuration(text);
            // Compares the parsed durations, not the texts, so formatDuration may spell a duration
            // differently from the argument.
            if (!back || *back != *d)
                broken("formatDuration(" + text::quote(a) + ") = " + text + " does not read back");
        }
        const std::string q = text::quote(a);
        // The size test comes first: front() and back() need a non-empty string, and a lone quote
        // would otherwise count as both ends.
        if (q.size() < 2 || q.front() != '"' || q.back() != '"' || hasControlByte(q)) {
            broken("text::quote gives " + q);
        }
    }
    return 0;
}

const std::vector<Target>& targets() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<Target> all = {
        {"open_read", openRead},         {"open_write", openWrite},
        {"check_read", checkRead},       {"json", json},
        {"cmdline", commandLine},        {"decode_msgpack", decodeMsgpack},
        {"decode_cbor", decodeCbor},     {"decode_protobuf", decodeProtobuf},
        {"decode_gzip", decodeGzip},     {"decode_zlib", decodeZlib},
        {"decode_zstd", decodeZstd},     {"decode_lz4", decodeLz4},
        {"decode_snappy", decodeSnappy}, {"decode_numbers", decodeNumbers},
        {"decode_any", decodeAny},       {"decode_config", decodeConfig},
    };
    return all;
}

}  // namespace fuzz
