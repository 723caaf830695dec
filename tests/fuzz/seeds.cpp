// Seed inputs, generated: small database files written by the engine (also packed into
// 1 KiB pages, so that the fuzzer's inputs stay short), JSON documents, argument lists.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "image_builder.h"
#include "targets.h"
#include "vorn/vorn.h"

namespace fuzz {
namespace {

// Turns a failed engine call into an exception, so that a seed which cannot be built stops the
// generation instead of being passed on half made.
void must(const vorn::Error& e) {
    if (e) throw std::runtime_error("seed: " + std::string(e.message()));
}

using testutil::fixMetaChecksum;
using testutil::getU;
using testutil::setU;

// The same file in pages of `small` bytes, when every page's contents fit; else empty.
std::string repack(const std::string& img, size_t small) {
    // The page size comes from the first meta page, the one at offset 0.
    const size_t P = getU(img, testutil::metaoff::pageSize, 4);
    // Pages can only shrink here. An image already in pages of `small` bytes gives an empty result
    // too, so databaseSeeds does not add it twice.
    if (P <= small || img.size() % P != 0) return {};
    std::string out;
    for (size_t at = 0; at < img.size(); at += P) {
        // A page with overflow runs on into the pages after it, which cannot be cut one by one, so
        // the whole image is given up.
        if (getU(img, at + testutil::pageoff::overflow, 4) != 0) return {};
        // The tail of each page is about to be dropped, so it must hold nothing but zeros. With
        // 4096-byte pages and a `small` of 1024, that is bytes 1024 to 4095 of each page.
        for (size_t i = small; i < P; ++i) {
            if (img[at + i] != 0) return {};
        }
        // Pages keep their order and number, so page numbers stored in the file stay right: page 3
        // moves from offset 12288 to 3072.
        out.append(img, at, small);
    }
    // Both meta pages record the page size. The checksum is redone after the size is set, as the
    // old one was made for the old contents.
    for (size_t m = 0; m < 2; ++m) {
        setU(out, m * small + testutil::metaoff::pageSize, 4, small);
        fixMetaChecksum(out, m * small);
    }
    return out;
}

// Binary mode keeps the bytes as they are. A file that does not open gives an empty string, not an
// error.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each builder fills a fresh database.
using Builder = void (*)(vorn::DB&);

void buildSmall(vorn::DB& db) {
    must(db.Update([](vorn::Tx& tx) {
        auto a = tx.CreateBucket("alpha");
        if (a.err) return a.err;
        must(a.value->Put("a1", "v1"));
        must(a.value->Put("a2", ""));
        auto n = a.value->CreateBucket("nested");
        if (n.err) return n.err;
        must(n.value->Put("x", "1"));
        auto d = n.value->CreateBucket("deep");
        if (d.err) return d.err;
        auto z = tx.CreateBucket("zeta");
        if (z.err) return z.err;
        // The explicit length keeps the NUL at the front of the key; as a plain C string the key
        // would end there and be empty.
        return z.value->Put(std::string("\x00\x1b[31m", 6), "\x7f\xff");
    }));
}

void buildBranches(vorn::DB& db) {
    must(db.Update([](vorn::Tx& tx) {
        auto b = tx.CreateBucket("many");
        if (b.err) return b.err;
        // Value lengths run from 0 to 22 bytes, so some of the values are empty.
        for (int i = 0; i < 400; ++i) {
            char k[32];
            // The zero padding makes byte order the same as number order: key00009 sorts before
            // key00010.
            std::snprintf(k, sizeof k, "key%05d", i);
            must(b.value->Put(k, std::string(static_cast<size_t>(i % 23), 'v')));
        }
        auto s = b.value->CreateBucket("sub");
        if (s.err) return s.err;
        for (int i = 0; i < 150; ++i) must(s.value->Put("s" + std::to_string(i), "w"));
        return vorn::Error();
    }));
    // Freed pages on the free list.
    must(db.Update([](vorn::Tx& tx) {
        vorn::Bucket* b = tx.Bucket("many");
        // Removes 134 of the 400 keys, the numbers 0, 3 and so on up to 399, and leaves the nested
        // bucket alone.
        for (int i = 0; i < 400; i += 3) {
            char k[32];
            std::snprintf(k, sizeof k, "key%05d", i);
            must(b->Delete(k));
        }
        return vorn::Error();
    }));
}

void buildFreed(vorn::DB& db) {
    // Each round is a commit of its own that adds one bucket and, from the second round on,
    // deletes the one before. Only r3 is left at the end.
    for (int round = 0; round < 4; ++round) {
        must(db.Update([round](vorn::Tx& tx) {
            auto b = tx.CreateBucket("r" + std::to_string(round));
            if (b.err) return b.err;
            for (int i = 0; i < 40; ++i) must(b.value->Put("k" + std::to_string(i), "value"));
            if (round > 0) return tx.DeleteBucket("r" + std::to_string(round - 1));
            return vorn::Error();
        }));
    }
}

// A value that spans pages, and buckets nested many levels deep.
void buildOverflowAndDepth(vorn::DB& db) {
    must(db.Update([](vorn::Tx& tx) {
        auto b = tx.CreateBucket("wide");
        if (b.err) return b.err;
        // In pages of 4096 bytes this value needs overflow pages, so repack refuses the image and
        // only the full-size file becomes a seed.
        must(b.value->Put("big", std::string(9000, 'o')));
        must(b.value->Put("next", "n"));
        vorn::Bucket* at = b.value;
        // Each step goes down into the bucket it has just made, giving wide/d0/d1 and so on to
        // d23, with one pair at each of these levels.
        for (int depth = 0; depth < 24; ++depth) {
            auto sub = at->CreateBucket("d" + std::to_string(depth));
            if (sub.err) return sub.err;
            must(sub.value->Put("k", "v"));
            at = sub.value;
        }
        return vorn::Error();
    }));
}

// Leaves the file just as Open and Close make it.
void buildEmpty(vorn::DB&) {}

std::vector<std::string> databaseSeeds() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vorn-seed-XXXXXX").string();
    // mkdtemp writes the final name over the six X characters in place, so tmpl must be writable
    // and dir may be taken from it only afterwards.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("seed: mkdtemp");
    const std::filesystem::path dir = tmpl;
    std::vector<std::string> out;
    const Builder builders[] = {buildEmpty, buildSmall, buildBranches, buildFreed,
                                buildOverflowAndDepth};
    int n = 0;
    for (Builder build : builders) {
        const std::string path = (dir / ("seed" + std::to_string(n++) + ".db")).string();
        auto opened = vorn::Open(path, 0600, nullptr);
        must(opened.err);
        build(*opened.value);
        // Closed before the file is read back, so that the image is what the engine leaves on
        // disk.
        must(opened.value->Close());
        std::string img = slurp(path);
        std::string packed = repack(img, 1024);
        if (!packed.empty()) out.push_back(packed);
        out.push_back(img);
    }
    // With an error code, a folder that cannot be removed does not throw and lose the seeds
    // already read.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return out;
}

}  // namespace

// Picks the seeds by the target's name. A name that matches no branch gets an empty list, which
// the GeneratedSeeds test reports as a failure.
std::vector<std::string> seeds(const std::string& target) {
    if (target == "open_read" || target == "open_write" || target == "check_read")
        return databaseSeeds();
    if (target == "json") {
        // The last document carries a raw 0xff byte, which valid UTF-8 never contains.
        return {
            "{}",
            R"({"a":"b","c":{"d":"e","f":{}}})",
            R"( {"k\"ey":"v\\al\n\u0001\u00ff\u20ac\ud83d\ude00", "n":{"x":""}} )",
            R"({"616263":"00ff","6e":{"":"7f"}})",
            "{\"raw\":\"\xc3\xa9\xff\"}",
        };
    }
    if (target == "cmdline") {
        using namespace std::string_literals;
        // The s suffix keeps each literal's full length, NUL bytes included, and these separate
        // the arguments. An octal escape takes at most three digits, so the second entry reads as
        // -timeout, 1s and a.db.
        return {
            "file.db"s,
            "-timeout\0001s\000a.db"s,
            "--timeout=1m30s\000a.db\000b.db"s,
            "-h"s,
            "-help"s,
            "--\000-timeout"s,
            "-timeout=-1.5h"s,
            "--timeout\000250ms"s,
            "-timeout=1.5\xc2\xb5s\000x"s,
            "-timeout=9223372036s"s,
            "-bogus\000x"s,
        };
    }
    // Matches the prefix only, so all decode targets share one list and each decoder also meets
    // values of other forms. Some literals below are split because a hex escape takes in every hex
    // digit after it: \xa1 followed by the letter a would be read as one escape.
    if (target.rfind("decode_", 0) == 0) {
        using namespace std::string_literals;
        // Small hand-made values of each form; the corpus holds ones from real encoders.
        return {
            "\x82\xa1"
            "a\x01\xa1"
            "b\x92\xc0\xc3"s,  // msgpack {"a":1,"b":[nil,true]}
            "\xa2\x61"
            "a\x01\x61"
            "b\x82\xf6\xf5"s,                           // CBOR {"a":1,"b":[null,true]}
            "\xc1\x1a\x65\x53\xf1\x00"s,                // CBOR 1(1700000000)
            "\x08\x96\x01\x12\x02hi\x22\x02\x08\x07"s,  // protobuf
            "\x00\x00\x01\x8b\xcf\xe5\x68\x7b"s,        // a time in milliseconds
            "\x12\x3e\x45\x67\xe8\x9b\x42\xd3\xa4\x56\x42\x66\x14\x17\x40\x00"s,
            "{\"a\": [1, 2]}"s,
            "[[decoder]]\npath = \"a/*\"\nform = \"cbor\"\n"s,
            "a/**/b\0a\0x\0b"s,
        };
    }
    return {};
}

}  // namespace fuzz
