// Test helper for the end-to-end tests: builds a database file from a description on
// standard input, prints a file's tree, or holds a file's lock.
//
//   e2e_mkdb FILE < description     lines "bucket A/B", "pair A/B KEY VALUE",
//                                   "fill A/B COUNT" (COUNT pairs key000001=value000001...),
//                                   "top KEY VALUE" (a pair beside the top-level buckets)
//   e2e_mkdb --dump FILE            the tree as "bucket PATH" / "pair PATH KEY VALUE" /
//                                   "top KEY VALUE" lines
//   e2e_mkdb --hold FILE            open FILE, print "held", keep it open until stdin ends
//   e2e_mkdb --own FILE             hold FILE and commit what stdin asks, one line each:
//                                   "put B KEY VALUE" (answers "ok TXID"), "storm B N"
//                                   (N commits, each key gNNNNNN and "gen" in bucket B,
//                                   answers "stormed N"); "fail ..." when a commit fails
//
// Names, keys and values are written with escapes: \xNN any byte, \\ a backslash, \/ a
// slash inside a name, \s a blank; "-" alone is the empty value.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "vorn/vorn.h"

namespace {

using Names = std::vector<std::string>;

// Takes either letter case and returns -1 for a character that is no hex digit; unescape relies on
// that to refuse the token.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One escaped token; with splitSlash, a path split at each unescaped '/'.
std::optional<Names> unescape(std::string_view s, bool splitSlash) {
    // Starting with one empty name keeps back() valid and means the result has at least one entry:
    // an empty token gives one empty name, and a//b gives three names with an empty one in the
    // middle. Callers depend on this when they take element 0.
    Names out(1);
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // An escaped slash does not get here, because the code below consumes it together with its
        // backslash. So a\/b/c splits into "a/b" and "c".
        if (c == '/' && splitSlash) {
            out.emplace_back();
            continue;
        }
        if (c != '\\') {
            out.back() += c;
            continue;
        }
        // Steps on to the escaped character; a backslash at the very end has none and spoils the
        // token.
        if (++i >= s.size()) return std::nullopt;
        switch (s[i]) {
            case '\\':
                out.back() += '\\';
                break;
            case '/':
                out.back() += '/';
                break;
            case 's':
                out.back() += ' ';
                break;
            case 'x': {
                // i stands on the x, so both digits must lie at i + 1 and i + 2. \x4 is refused,
                // while \x41 gives 4 * 16 + 1 = 65, the letter A.
                if (i + 2 >= s.size()) return std::nullopt;
                int hi = hexDigit(s[i + 1]);
                int lo = hexDigit(s[i + 2]);
                if (hi < 0 || lo < 0) return std::nullopt;
                out.back() += static_cast<char>(hi * 16 + lo);
                // Leaves i on the second digit; the loop's own step then moves past it.
                i += 2;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return out;
}

// The reverse of unescape, except that unescape does not know "-" for the empty value; build
// handles that itself. Blanks must be escaped because the tool's output and input separate words
// by them.
std::string escape(std::string_view s) {
    if (s.empty()) return "-";
    std::string out;
    for (char c : s) {
        // Where char is signed, bytes from 0x80 up would be negative, and both the range test and
        // the hex output below would go wrong.
        auto b = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '/') {
            out += "\\/";
        } else if (c == ' ') {
            out += "\\s";
        } else if (b < 0x21 || b >= 0x7F || (c == '-' && s.size() == 1)) {
            // Room for the backslash, the x, two digits and the ending zero. A lone "-" is also
            // written this way, as \x2d, so that it is not read back as the empty value.
            char buf[5];
            std::snprintf(buf, sizeof buf, "\\x%02x", b);
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

std::string joinPath(const Names& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) out += (i ? "/" : "") + escape(names[i]);
    return out;
}

// The bucket named by path in tx, made with its parents when missing.
vorn::Result<vorn::Bucket*> makeBuckets(vorn::Tx& tx, const Names& path) {
    // Needs at least one name in the path, which unescape guarantees.
    vorn::Bucket* b = tx.Bucket(path[0]);
    if (b == nullptr) {
        auto made = tx.CreateBucket(path[0]);
        if (made.err) return made;
        b = made.value;
    }
    for (size_t i = 1; i < path.size(); ++i) {
        // At this point b is the bucket for the names before i. Missing levels are made one by
        // one, and the first error ends the walk.
        vorn::Bucket* sub = b->SubBucket(path[i]);
        if (sub == nullptr) {
            auto made = b->CreateBucket(path[i]);
            if (made.err) return made;
            sub = made.value;
        }
        b = sub;
    }
    return {b, {}};
}

// Returns the exit status 1, so a caller can report and leave in one statement. Wrong usage gives
// 2 instead, from main.
int fail(const std::string& msg) {
    std::cerr << "e2e_mkdb: " << msg << '\n';
    return 1;
}

// Works line by line, each in an update of its own, and stops at the first faulty line. What
// earlier lines stored is not taken back.
int build(const std::string& file) {
    auto opened = vorn::Open(file, 0600, nullptr);
    if (opened.err) return fail(file + ": " + std::string(opened.err.message()));
    vorn::DB& db = *opened.value;

    std::string line;
    int lineNo = 0;
    std::string problem;
    // The problem is tested before reading, so no further line is consumed after a fault.
    while (problem.empty() && std::getline(std::cin, line)) {
        ++lineNo;
        std::istringstream in(line);
        std::vector<std::string> words;
        for (std::string w; in >> w;) words.push_back(w);
        // The test for no words must come first, as words[0] would not exist on a blank line. A
        // word read by >> has at least one character.
        if (words.empty() || words[0][0] == '#') continue;
        auto where = [&] { return "line " + std::to_string(lineNo) + ": "; };

        const std::string& cmd = words[0];
        if (cmd == "top") {
            auto key = words.size() >= 2 ? unescape(words[1], false) : std::nullopt;
            // The value starts out empty, which covers both a missing third word and a "-". Only
            // other words go through unescape.
            std::optional<Names> val = Names{""};
            if (words.size() == 3 && words[2] != "-") val = unescape(words[2], false);
            if (!key || !val || words.size() > 3) {
                problem = where() + "expected top KEY VALUE";
                break;
            }
            vorn::Error err = db.Update(
                [&](vorn::Tx& tx) -> vorn::Error { return tx.Put((*key)[0], (*val)[0]); });
            if (err) problem = where() + std::string(err.message());
            continue;
        }
        // The number of words in the command's full form, with 0 for an unknown command. A pair
        // may leave out its value, so it passes with 3 or 4 words; the others need the exact
        // count.
        size_t want = cmd == "bucket" ? 2 : cmd == "fill" ? 3 : cmd == "pair" ? 4 : 0;
        if (want == 0 || words.size() < want - (cmd == "pair" ? 1 : 0) || words.size() > want) {
            problem = where() + "expected bucket PATH | pair PATH KEY VALUE | fill PATH N";
            break;
        }
        auto path = unescape(words[1], true);
        if (!path) {
            problem = where() + "bad escape in path";
            break;
        }
        vorn::Error err = db.Update([&](vorn::Tx& tx) -> vorn::Error {
            // All three commands create the path, so pair and fill need no bucket line before
            // them. For bucket, this is the whole job.
            auto b = makeBuckets(tx, *path);
            if (b.err) return b.err;
            if (cmd == "pair") {
                auto key = unescape(words[2], false);
                std::optional<Names> val = Names{""};
                if (words.size() == 4 && words[3] != "-") val = unescape(words[3], false);
                if (!key || !val) return vorn::Error::make("bad escape");
                return b.value->Put((*key)[0], (*val)[0]);
            }
            if (cmd == "fill") {
                long n = std::stol(words[2]);
                // As many digits as the count needs (six at least), so keys come sorted.
                const int width = std::max(6, static_cast<int>(std::to_string(n).size()));
                for (long i = 1; i <= n; ++i) {
                    char k[32];
                    char v[32];
                    // The * takes the width from the argument: a count of 3 gives key000001 to
                    // key000003, a count of 1234567 starts at key0000001. Without the zeros key10
                    // would sort before key2.
                    std::snprintf(k, sizeof k, "key%0*ld", width, i);
                    std::snprintf(v, sizeof v, "value%0*ld", width, i);
                    if (vorn::Error e = b.value->Put(k, v)) return e;
                }
            }
            return {};
        });
        if (err) problem = where() + std::string(err.message());
    }
    (void)db.Close();
    return problem.empty() ? 0 : fail(problem);
}

// Prints the bucket and then its content in depth. The one path list is shared by all levels: a
// name is added before going down and removed afterwards, so on return it again names the caller's
// bucket.
vorn::Error dumpBucket(vorn::Bucket& b, Names& path) {
    std::cout << "bucket " << joinPath(path) << '\n';
    return b.ForEach([&](vorn::Bytes k, vorn::Bytes v) -> vorn::Error {
        // A null value marks a nested bucket. An empty value is not null and is printed as a pair
        // with "-".
        if (v.isNull()) {
            vorn::Bucket* sub = b.SubBucket(k.view());
            if (sub == nullptr) return vorn::Error::make("nested bucket unreadable");
            path.push_back(k.str());
            vorn::Error e = dumpBucket(*sub, path);
            // Comes before the error is returned, so the path is put right on failure as well.
            path.pop_back();
            return e;
        }
        std::cout << "pair " << joinPath(path) << ' ' << escape(k.view()) << ' ' << escape(v.view())
                  << '\n';
        return {};
    });
}

int dump(const std::string& file) {
    vorn::Options options{};
    options.ReadOnly = true;
    auto opened = vorn::Open(file, 0600, &options);
    if (opened.err) return fail(file + ": " + std::string(opened.err.message()));
    vorn::Error err = opened.value->View([&](vorn::Tx& tx) -> vorn::Error {
        return tx.ForEach([&](vorn::Bytes name, vorn::Bucket* b) -> vorn::Error {
            // No bucket means a pair at the top level. The callback gets only its name, so the
            // value is fetched separately.
            if (b == nullptr) {
                std::cout << "top " << escape(name.view()) << ' '
                          << escape(tx.Get(name.view()).view()) << '\n';
                return vorn::Error();
            }
            Names path{name.str()};
            return dumpBucket(*b, path);
        });
    });
    (void)opened.value->Close();
    // Lines printed before an error stay on the output, so the exit status is what tells a
    // complete dump from a broken one.
    return err ? fail(std::string(err.message())) : 0;
}

int hold(const std::string& file) {
    auto opened = vorn::Open(file, 0600, nullptr);
    if (opened.err) return fail(file + ": " + std::string(opened.err.message()));
    // endl flushes, so a program waiting on the pipe sees the word at once, and only after the
    // file has been opened.
    std::cout << "held" << std::endl;
    // What is read is ignored; the loop merely waits for the end of the input.
    for (std::string line; std::getline(std::cin, line);) {
    }
    (void)opened.value->Close();
    return 0;
}

int own(const std::string& file) {
    auto opened = vorn::Open(file, 0600, nullptr);
    if (opened.err) return fail(file + ": " + std::string(opened.err.message()));
    vorn::DB& db = *opened.value;
    std::cout << "held" << std::endl;
    // Stores one pair, and a second one if k2 is given, in a single update, so the two belong to
    // the same commit. The bucket is made when missing.
    auto put = [&](const std::string& b, const std::string& k, const std::string& v,
                   const std::string& k2 = "", const std::string& v2 = "") {
        return db.Update([&](vorn::Tx& tx) -> vorn::Error {
            vorn::Bucket* bb = tx.Bucket(b);
            if (!bb) {
                auto r = tx.CreateBucket(b);
                if (r.err) return r.err;
                bb = r.value;
            }
            if (vorn::Error e = bb->Put(k, v)) return e;
            return k2.empty() ? vorn::Error() : bb->Put(k2, v2);
        });
    };
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream in(line);
        // Words missing from the line stay empty, and extra ones are not read.
        std::string op, b, k, v;
        in >> op >> b >> k >> v;
        if (op == "put") {
            auto ks = unescape(k, false), vs = unescape(v, false);
            if (!ks || !vs || ks->size() != 1 || vs->size() != 1) {
                // A bad line is answered and the loop goes on, unlike in build, where it ends the
                // run.
                std::cout << "fail bad line" << std::endl;
                continue;
            }
            if (vorn::Error e = put(b, ks->front(), vs->front())) {
                std::cout << "fail " << e.message() << std::endl;
                continue;
            }
            // The id is read in a separate view opened after the update has succeeded.
            uint64_t id = 0;
            (void)db.View([&](vorn::Tx& tx) -> vorn::Error {
                id = tx.ID();
                return {};
            });
            std::cout << "ok " << id << std::endl;
        } else if (op == "storm") {
            // For storm the third word is the count, read into the variable that holds the key for
            // put.
            const int n = std::stoi(k);
            int done = 0;
            for (int i = 1; i <= n; ++i) {
                char key[32];
                std::snprintf(key, sizeof key, "g%06d", i);
                // Each round is one commit with a value of 207 bytes: 200 times v plus a key such
                // as g000001. The "gen" pair is rewritten in the same commit and names the newest
                // key, so a reader can check that the two agree.
                if (vorn::Error e = put(b, key, std::string(200, 'v') + key, "gen", key)) {
                    std::cout << "fail " << e.message() << std::endl;
                    break;
                }
                ++done;
            }
            // Also printed after a failure, following the "fail" line, and counts only the commits
            // that succeeded.
            std::cout << "stormed " << done << std::endl;
        }
    }
    (void)db.Close();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "--dump") return dump(args[1]);
    if (args.size() == 2 && args[0] == "--hold") return hold(args[1]);
    if (args.size() == 2 && args[0] == "--own") return own(args[1]);
    // A single argument starting with "--" is not taken as a file name, so --dump without a FILE
    // shows the usage instead of building a database called "--dump".
    if (args.size() == 1 && args[0].rfind("--", 0) != 0) return build(args[0]);
    std::cerr << "usage: e2e_mkdb FILE < description | --dump FILE | --hold FILE | --own FILE\n";
    return 2;
}
