// Value decoders: a value's bytes in, lines of text out. Each form reads the bytes with
// its own library and must account for every byte, else it does not decode the value.
// Nothing here knows of databases; paths and rules arrive as names (decode/rules.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace decode {

// In the order they are tried for a value's default form (after JSON and text).
enum class Form : uint8_t {
    Text,
    JSON,
    MessagePack,
    CBOR,
    Protobuf,
    Gzip,
    Zlib,
    Zstd,
    LZ4,
    Snappy,
    Time,
    Integer,
    UUID,
    Hex,
};

// Every form, in the order above.
const std::vector<Form>& allForms();
// "MessagePack", "zstd", "Protocol Buffers": as titles name the form.
std::string_view displayName(Form f);
// "msgpack", "zstd", "protobuf": as the config file and --decode name the form.
std::string_view configName(Form f);
// The form a config or command line names (either name, any case); none when unknown.
std::optional<Form> formNamed(std::string_view name);
bool isCompressed(Form f);

// What bad input may cost.
struct Limits {
    size_t maxOutput = size_t{64} << 20;  // decompressed bytes, at most
    size_t maxRatio = 100;                // ... and at most this many times the input
    size_t maxDepth = 1000;               // nesting levels shown
    size_t maxText = size_t{64} << 20;    // bytes of text a decoder writes
    // Whether the value itself may be JSON (decompressed output always may): off where
    // the caller lays JSON out itself.
    bool topJSON = true;
    // Set from another thread to stop a decompression early (it then does not decode).
    const std::atomic<bool>* cancel = nullptr;
};

struct Decoded {
    std::vector<Form> chain;  // outermost first: {Zstd, MessagePack}
    // Lines joined by "\n". Structured forms escape every control character; the text
    // form is the bytes as they are, for the screens to show through their placeholders.
    std::string text;
    std::vector<std::string> notes;  // "output cut at 64 MiB", ...
    // The decompressed bytes when the chain ends in hex (the view lays them out itself);
    // otherwise empty.
    std::string inner;
    // Set for a command's output: its program's name, the title instead of the chain.
    std::string label;
    // "zstd → MessagePack".
    std::string title() const;
    Form last() const { return chain.empty() ? Form::Hex : chain.back(); }
};

// The bytes as form f; none when they are not one whole value of that form. A compressed
// form decodes its output again, to its default form, and names the chain. Text and Hex
// always decode (Text only printable UTF-8 text; Hex anything).
std::optional<Decoded> decodeAs(Form f, std::string_view bytes, const Limits& limits = {});

// The default form: JSON (an object or array), text, then the others in order, the first
// that decodes; hex when none does.
Decoded decodeDefault(std::string_view bytes, const Limits& limits = {});

// The forms that decode the bytes, default first; text and hex always among them.
std::vector<Form> formsOf(std::string_view bytes, const Limits& limits = {});

// Every form that decodes the bytes, each decoded once, in the order of Form, but for
// text, hex (they always apply) and the forms in skip.
std::vector<Decoded> decodeEvery(std::string_view bytes, const Limits& limits = {},
                                 const std::vector<Form>& skip = {});

// Valid UTF-8 without control characters other than tab, line feed and carriage return.
bool isPrintableText(std::string_view s);

// Short forms for names under the hex toggle: 8 bytes that are a big-endian Unix time
// between 1990 and 2100 as "2023-11-14T22:13:20.123Z"; 16 bytes with a UUID's version and
// variant bits as "123e4567-e89b-42d3-a456-426614174000". None otherwise.
std::optional<std::string> timeName(std::string_view b);
std::optional<std::string> uuidName(std::string_view b);

// The first `lines` lines of text (all of it when it has no more).
std::string_view firstLines(std::string_view text, size_t lines);

}  // namespace decode
