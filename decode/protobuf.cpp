// Protocol Buffers without a schema, through libprotobuf's unknown-field parser, laid out
// as protoc's raw decoding does: "field: value" lines, nested messages in braces. A
// length-delimited field is a nested message when its bytes parse as one and are not
// plain text; varints show both as unsigned and zigzag.
#include <google/protobuf/unknown_field_set.h>

#include <climits>
#include <cstdio>

#include "decode/forms.h"
#include "decode/layout.h"

namespace decode::detail {
namespace {

using google::protobuf::UnknownField;
using google::protobuf::UnknownFieldSet;

// Empty input is refused because it would parse as a message with no fields, which says nothing
// about the bytes. The size check protects the cast to int that ParseFromArray needs.
bool parse(std::string_view b, UnknownFieldSet& set) {
    if (b.empty() || b.size() > static_cast<size_t>(INT_MAX)) return false;
    return set.ParseFromArray(b.data(), static_cast<int>(b.size())) && !set.empty();
}

// Undoes zigzag coding, where the lowest bit carries the sign: 4 gives 2, and 3 gives 1 ^ -1,
// which is -2.
int64_t zigzag(uint64_t v) {
    return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1);
}

// The bytes as packed varints, when they are nothing but whole varints.
std::optional<std::vector<uint64_t>> packedVarints(std::string_view b) {
    std::vector<uint64_t> out;
    size_t i = 0;
    while (i < b.size()) {
        uint64_t v = 0;
        int shift = 0;
        for (;;) {
            // Fails on a varint cut off by the end of the input or longer than ten bytes, since
            // the shift after the tenth is 70.
            if (i >= b.size() || shift > 63) return std::nullopt;
            const auto c = static_cast<unsigned char>(b[i++]);
            // Seven bits a byte, lowest group first: 96 01 gives 0x16 | 1 << 7, which is 150.
            v |= uint64_t{c & 0x7Fu} << shift;
            shift += 7;
            if (!(c & 0x80)) break;
        }
        out.push_back(v);
        // Stops once 65 values are held; bytes after that are not examined.
        if (out.size() > 64) break;  // enough to show
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// Walks a parsed field set and writes a line for each field, going down through nested() and
// message() by recursion. It keeps a reference to the limits, which must outlive it.
class Printer {
  public:
    Printer(const Limits& l) : lim_(l) {}

    void message(const UnknownFieldSet& set, size_t depth) {
        for (int i = 0; i < set.field_count() && !cut_; ++i) field(set.field(i), depth);
    }
    std::string finish(std::vector<std::string>& notes) {
        if (tooDeep_) {
            notes.push_back("nested deeper than " + std::to_string(lim_.maxDepth) +
                            " levels: the rest is not shown");
        }
        if (cut_) notes.push_back("text cut at " + sizeText(lim_.maxText));
        if (!out_.empty() && out_.back() == '\n') out_.pop_back();
        return std::move(out_);
    }

  private:
    void line(size_t depth, const std::string& s) {
        // Counts the indent and the line feed as well, so a line is written whole or not at all.
        if (out_.size() + s.size() + 2 * depth + 1 > lim_.maxText) {
            cut_ = true;
            return;
        }
        out_.append(2 * depth, ' ');
        out_ += s;
        out_ += '\n';
    }
    void nested(const std::string& head, const UnknownFieldSet& set, size_t depth) {
        // The top message counts as the first level, so with maxDepth 1 even its direct children
        // show as an ellipsis. Returning here also bounds the recursion, as message() is not
        // entered for the deeper set.
        if (depth + 1 >= lim_.maxDepth) {
            tooDeep_ = true;
            line(depth, head + " { \u2026 }");
            return;
        }
        line(depth, head + " {");
        message(set, depth + 1);
        line(depth, "}");
    }
    void field(const UnknownField& f, size_t depth) {
        const std::string num = std::to_string(f.number());
        char buf[32];
        switch (f.type()) {
            case UnknownField::TYPE_VARINT: {
                const uint64_t v = f.varint();
                std::string s = num + ": " + std::to_string(v);
                // The wire does not say whether a varint is zigzag coded, so both readings are
                // shown; for 0 they are the same.
                if (v != 0) s += " (zigzag " + std::to_string(zigzag(v)) + ")";
                line(depth, s);
                break;
            }
            case UnknownField::TYPE_FIXED32:
                std::snprintf(buf, sizeof buf, "0x%08x", f.fixed32());
                line(depth, num + ": " + buf);
                break;
            case UnknownField::TYPE_FIXED64:
                std::snprintf(buf, sizeof buf, "0x%016llx",
                              static_cast<unsigned long long>(f.fixed64()));
                line(depth, num + ": " + buf);
                break;
            case UnknownField::TYPE_LENGTH_DELIMITED: {
                const std::string& b = f.length_delimited();
                // Text is tested first because short strings can happen to be valid messages. What
                // is neither text nor a message is shown quoted, with the packed reading added as
                // a guess.
                if (!isPrintableText(b)) {
                    UnknownFieldSet sub;
                    if (parse(b, sub)) {
                        // sub lives only in this block, so it has to be printed before the break.
                        nested(num, sub, depth);
                        break;
                    }
                }
                std::string s = num + ": " + quoted(b);
                if (!isPrintableText(b)) {
                    if (auto packed = packedVarints(b)) {
                        s += "  # packed:";
                        for (uint64_t v : *packed) {
                            s += ' ';
                            s += std::to_string(v);
                        }
                    }
                }
                line(depth, s);
                break;
            }
            case UnknownField::TYPE_GROUP:
                nested(num, f.group(), depth);
                break;
        }
    }

    const Limits& lim_;
    std::string out_;
    bool tooDeep_ = false;
    bool cut_ = false;
};

}  // namespace

bool protobufParses(std::string_view b) {
    UnknownFieldSet set;
    return parse(b, set);
}

// Parses before printing, so input that is no message returns without adding a note.
std::optional<std::string> protobufText(std::string_view b, const Limits& lim,
                                        std::vector<std::string>& notes) {
    UnknownFieldSet set;
    if (!parse(b, set)) return std::nullopt;
    Printer p(lim);
    p.message(set, 0);
    return p.finish(notes);
}

}  // namespace decode::detail
