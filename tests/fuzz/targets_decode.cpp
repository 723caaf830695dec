// Arbitrary bytes through each value decoder, and through the config file's reader.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "decode/decode.h"
#include "decode/rules.h"
#include "targets.h"

namespace fuzz {
namespace {

// Aborting makes libFuzzer treat the input as a crash and save it.
[[noreturn]] void broken(const std::string& what) {
    std::fprintf(stderr, "fuzz rule broken: %s\n", what.c_str());
    std::abort();
}

// Small limits: the rules are the same, and each input runs fast.
decode::Limits limits() {
    // Only these two limits are lowered, to 1 MiB each; the other fields keep their defaults.
    decode::Limits l;
    l.maxOutput = size_t{1} << 20;
    l.maxText = size_t{1} << 20;
    return l;
}

// Forms not named here, the compressed ones among them, are exempt from the control-byte rule in
// check.
bool structured(decode::Form f) {
    return f == decode::Form::MessagePack || f == decode::Form::CBOR ||
           f == decode::Form::Protobuf || f == decode::Form::Time || f == decode::Form::Integer ||
           f == decode::Form::UUID || f == decode::Form::Hex;
}

void check(const decode::Decoded& d, std::string_view input) {
    const decode::Limits l = limits();
    // This rule comes first because later ones read the ends of the chain, which an empty chain
    // does not have.
    if (d.chain.empty()) broken("a decoded value names no form");
    if (d.notes.size() > 8) broken("notes pile up: " + std::to_string(d.notes.size()));
    // A structured form's text has line feeds and no other control byte: nothing in it
    // can act on a terminal.
    if (structured(d.last())) {
        // The cast matters where char is signed: a UTF-8 byte such as 0xc3 would be negative
        // there, and so count as below 0x20.
        for (char ch : d.text) {
            const auto c = static_cast<unsigned char>(ch);
            if ((c < 0x20 && c != '\n') || c == 0x7f) broken("a control byte in the text");
        }
    }
    // The text may pass its limit by up to 4096 bytes, the decompressed bytes by none.
    if (d.text.size() > l.maxText + 4096) broken("text beyond its limit");
    if (d.inner.size() > l.maxOutput) broken("decompressed beyond the limit");
    if (d.chain.size() > 6) broken("a chain longer than its bound");
    // An input of 50 bytes may give at most 5000. From 10486 bytes on, the 1 MiB limit above is
    // the tighter of the two.
    if (decode::isCompressed(d.chain.front()) && d.inner.size() > 100 * input.size())
        broken("decompressed beyond 100 times the input");
}

int oneForm(decode::Form f, const uint8_t* data, size_t size) {
    const std::string_view b(reinterpret_cast<const char*>(data), size);
    // A decoder may refuse the bytes; that is a normal outcome and leaves nothing to check.
    if (auto d = decode::decodeAs(f, b, limits())) {
        if (d->chain.front() != f) broken("decodeAs names another form");
        check(*d, b);
    }
    return 0;
}

int decodeDefault(const uint8_t* data, size_t size) {
    const std::string_view b(reinterpret_cast<const char*>(data), size);
    // Unlike decodeAs, this has no way to refuse: every input, even an empty one, must give a
    // value that passes check.
    const decode::Decoded d = decode::decodeDefault(b, limits());
    check(d, b);
    // The default form decodes the value when asked for by name, to the same text.
    auto again = decode::decodeAs(d.chain.front(), b, limits());
    if (!again || again->text != d.text) broken("the default form does not decode again");
    const auto forms = decode::formsOf(b, limits());
    if (forms.empty() || forms.front() != d.chain.front()) broken("formsOf starts elsewhere");
    return 0;
}

// The bytes as a config file, and as patterns matched against names split at NUL.
int config(const uint8_t* data, size_t size) {
    const std::string_view b(reinterpret_cast<const char*>(data), size);
    // The second argument is the name that an error message must start with, as tested below.
    const decode::Config c = decode::parseConfig(b, "config");
    if (!c.error.empty() && !c.rules.empty()) broken("an error with rules kept");
    if (!c.error.empty() && c.error.rfind("config:", 0) != 0) broken("error without its place");
    for (const decode::Rule& r : c.rules) {
        // Exactly one of the two must be set. The sides are equal when a rule has both a form and
        // a command, or neither.
        if (r.form.has_value() == !r.command.empty()) broken("a rule with both or neither");
    }
    // Without a NUL byte the whole input is the pattern and there are no names.
    const size_t nul = b.find('\0');
    const std::string_view pattern = b.substr(0, nul);
    std::vector<std::string> names;
    if (nul != std::string_view::npos) {
        std::string_view rest = b.substr(nul + 1);
        for (size_t i = 0; i < 64 && !rest.empty(); ++i) {
            const size_t next = rest.find('\0');
            names.emplace_back(rest.substr(0, next));
            // The test for npos is needed: npos + 1 wraps to 0, and the last name would be read
            // again until the cap.
            rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        }
    }
    (void)decode::pathMatches(pattern, names);
    // Neither result is judged; these calls only have to return without a crash, a hang or a
    // sanitizer report.
    std::string complaint;
    (void)decode::splitWords(pattern, complaint);
    return 0;
}

}  // namespace

// Defines one of the functions declared in targets.h, tied to a single form.
#define VORN_FORM_TARGET(fn, form)                      \
    int fn(const uint8_t* data, size_t size) {          \
        return oneForm(decode::Form::form, data, size); \
    }
VORN_FORM_TARGET(decodeMsgpack, MessagePack)
VORN_FORM_TARGET(decodeCbor, CBOR)
VORN_FORM_TARGET(decodeProtobuf, Protobuf)
VORN_FORM_TARGET(decodeGzip, Gzip)
VORN_FORM_TARGET(decodeZlib, Zlib)
VORN_FORM_TARGET(decodeZstd, Zstd)
VORN_FORM_TARGET(decodeLz4, LZ4)
VORN_FORM_TARGET(decodeSnappy, Snappy)
#undef VORN_FORM_TARGET

int decodeNumbers(const uint8_t* data, size_t size) {
    // The results can be ignored: oneForm returns 0 or aborts.
    for (decode::Form f : {decode::Form::Time, decode::Form::Integer, decode::Form::UUID})
        oneForm(f, data, size);
    const std::string_view b(reinterpret_cast<const char*>(data), size);
    // Having no name is fine for either; only a name that is given has its length tested. A UUID's
    // text is 32 hex digits and 4 hyphens, 36 characters.
    if (auto t = decode::timeName(b); t && t->size() < 20) broken("time name " + *t);
    if (auto u = decode::uuidName(b); u && u->size() != 36) broken("uuid name " + *u);
    return 0;
}

// The call goes to the helper in this file, which adds the checks around decode::decodeDefault.
int decodeAny(const uint8_t* data, size_t size) {
    return decodeDefault(data, size);
}

int decodeConfig(const uint8_t* data, size_t size) {
    return config(data, size);
}

}  // namespace fuzz
