// diff: two files walked side by side in key order, a line per difference. Memory holds
// one cursor per level and side, whatever the files' sizes.
#include <sys/stat.h>

#include <cerrno>
#include <deque>
#include <memory>

#include "ctl/common.h"
#include "ctl/json.h"

namespace vornctl {

namespace {

using vorn::Bytes;
using vorn::Error;

// Compares two databases opened read-only, or one bucket path inside both, and leaves a status
// that tells equal, different and failed apart. cmdDiff opens the files, holds a read transaction
// on each and passes both to walkBoth, which merges the two sorted key sequences and descends only
// into buckets that both sides have. Differences go to Report, which counts them and, unless only
// totals are wanted, writes them as text or JSON. The walk shares two variables with its caller by
// reference: path names the item being compared, and which tells the file an error belongs to.
constexpr int kDiffEqual = 0;
constexpr int kDiffDifferent = 1;
// Set before either file is opened, so an early return of any kind reports trouble; it is replaced
// only once the walk, the output and the damage checks have succeeded.
constexpr int kDiffTrouble = 2;

// Bytes walked (both sides) between letting go of the pages read, which bounds the
// resident memory whatever the files' sizes.
constexpr uint64_t kReleaseEvery = uint64_t{16} << 20;

// The enumerator values are the characters printed: they start each text line and fill "op" in
// JSON, so changing one changes the output format.
enum class Op : char { OnlyA = '-', OnlyB = '+', Changed = '~', Kind = '!' };

// One side at one level: the bucket (null for the top level), its cursor and where it is.
struct Side {
    vorn::Bucket* b = nullptr;
    vorn::Cursor c;
    // The pair under the cursor, not yet handled. A null key means the cursor has no more pairs or
    // failed; a null value beside a key means a bucket, while an empty value is still a pair.
    std::pair<Bytes, Bytes> kv{};
};

// Both sides stand at the same path. A level is pushed only where each file has a bucket, so one
// pop ends both sides.
struct Level {
    Side a, b;
};

class Report {
  public:
    Report(Context& c, std::string fileA, std::string fileB)
        : c_(c), out_(c.out), fileA_(std::move(fileA)), fileB_(std::move(fileB)) {}

    // A difference at path (its last name is the item's). valueA/valueB are null for a
    // bucket or a side that has no item.
    void add(Op op, const Names& path, Bytes valueA, Bytes valueB) {
        switch (op) {
            case Op::OnlyA:
                ++onlyA_;
                break;
            case Op::OnlyB:
                ++onlyB_;
                break;
            case Op::Changed:
                ++changed_;
                break;
            case Op::Kind:
                ++kind_;
                break;
        }
        // The counters are already updated here, so total() and the summary hold with --stat too,
        // where no line is written per difference.
        if (c_.args.stat) return;
        line_.clear();
        if (c_.args.json)
            jsonLine(op, path, valueA, valueB);
        else
            textLine(op, path, valueA, valueB);
        out_.write(line_);
    }

    uint64_t total() const { return onlyA_ + onlyB_ + changed_ + kind_; }

    // Call once, after the last add: the --stat totals are known only then. An empty result means
    // the output was written without failure.
    std::string finish() {
        if (c_.args.stat) {
            auto n = [](uint64_t v) { return std::to_string(v); };
            if (c_.args.json)
                out_.write("{\"only_a\":" + n(onlyA_) + ",\"only_b\":" + n(onlyB_) +
                           ",\"changed\":" + n(changed_) + ",\"kind\":" + n(kind_) + "}\n");
            else
                out_.write(n(onlyA_) + " only in " + fileA_ + ", " + n(onlyB_) + " only in " +
                           fileB_ + ", " + n(changed_) + " changed, " + n(kind_) +
                           " bucket against a pair\n");
        }
        return out_.finish();
    }

  private:
    bool hex() const { return c_.args.hex; }

    // A value as dump writes its string, without the quotes: text escaped, other bytes as
    // U+0000 and their hexadecimal; with --hex or --value-hex the hexadecimal.
    void value(std::string_view v) {
        if (hex() || c_.args.valueHex) {
            line_ += hexEncode(v);
        } else if ((v.empty() || v[0] != '\0') && validUtf8(v)) {
            appendShown(line_, v);
        } else {
            line_ += "\\u0000";
            line_ += hexEncode(v);
        }
    }

    void textLine(Op op, const Names& path, Bytes valueA, Bytes valueB) {
        line_ += static_cast<char>(op);
        line_ += ' ';
        line_ += showPath(path, hex());
        // A null value can mean a bucket or a missing item, and only op tells which. For OnlyB
        // with two nulls, bucketA is false because A has nothing there, bucketB is true, and the
        // line reads like "+ fruit/".
        const bool bucketA = valueA.isNull() && op != Op::OnlyB;
        const bool bucketB = valueB.isNull() && op != Op::OnlyA;
        if ((op == Op::OnlyA && bucketA) || (op == Op::OnlyB && bucketB)) line_ += '/';
        if (op == Op::Changed)
            line_ += " (" + std::to_string(valueA.size()) + " -> " + std::to_string(valueB.size()) +
                     " bytes)";
        if (op == Op::Kind) line_ += bucketA ? " (bucket -> pair)" : " (pair -> bucket)";
        line_ += '\n';
        if (!c_.args.values) return;
        // Null sides are skipped, so a Kind difference shows just the pair's value. An empty value
        // is not null and still gets its line.
        if (!valueA.isNull()) {
            line_ += "  < ";
            value(valueA.view());
            line_ += '\n';
        }
        if (!valueB.isNull()) {
            line_ += "  > ";
            value(valueB.view());
            line_ += '\n';
        }
    }

    // A JSON string in dump's form.
    void string(std::string_view s) {
        line_ += '"';
        if (hex()) {
            line_ += hexEncode(s);
        } else if ((s.empty() || s[0] != '\0') && validUtf8(s)) {
            appendEscaped(line_, s);
        } else {
            line_ += "\\u0000";
            line_ += hexEncode(s);
        }
        line_ += '"';
    }

    void jsonLine(Op op, const Names& path, Bytes valueA, Bytes valueB) {
        line_ += "{\"op\":\"";
        line_ += static_cast<char>(op);
        // The path is an array of names, so a slash inside a name cannot be mistaken for a
        // separator.
        line_ += "\",\"path\":[";
        for (size_t i = 0; i < path.size(); ++i) {
            if (i > 0) line_ += ',';
            string(path[i]);
        }
        line_ += ']';
        auto kind = [](Bytes v) { return v.isNull() ? "\"bucket\"" : "\"pair\""; };
        auto values = [&](std::initializer_list<Bytes> vs) {
            if (!c_.args.values) return;
            // One value gives "value" with a plain string, two give "values" with an array in the
            // order A, B. The closing bracket below depends on the same count.
            line_ += vs.size() == 1 ? ",\"value\":" : ",\"values\":[";
            bool first = true;
            for (Bytes v : vs) {
                if (!first) line_ += ',';
                first = false;
                string(v.view());
            }
            if (vs.size() > 1) line_ += ']';
        };
        switch (op) {
            case Op::OnlyA:
            case Op::OnlyB: {
                Bytes v = op == Op::OnlyA ? valueA : valueB;
                line_ += ",\"kind\":";
                line_ += kind(v);
                if (!v.isNull()) {
                    line_ += ",\"size\":" + std::to_string(v.size());
                    values({v});
                }
                break;
            }
            case Op::Changed:
                line_ += ",\"sizes\":[" + std::to_string(valueA.size()) + "," +
                         std::to_string(valueB.size()) + "]";
                values({valueA, valueB});
                break;
            case Op::Kind:
                line_ += ",\"kinds\":[";
                line_ += kind(valueA);
                line_ += ',';
                line_ += kind(valueB);
                line_ += ']';
                // Exactly one side is a pair in this case, so the value that is not null is the
                // one to show.
                values({valueA.isNull() ? valueB : valueA});
                break;
        }
        line_ += "}\n";
    }

    Context& c_;
    Output out_;
    std::string fileA_, fileB_;
    std::string line_;
    uint64_t onlyA_ = 0, onlyB_ = 0, changed_ = 0, kind_ = 0;
};

// A null parent stands for the top level, whose buckets are reached through the transaction
// itself; cursorOf follows the same convention.
vorn::Bucket* subBucket(vorn::Tx& tx, vorn::Bucket* parent, std::string_view name) {
    return parent ? parent->SubBucket(name) : tx.Bucket(name);
}

vorn::Cursor cursorOf(vorn::Tx& tx, vorn::Bucket* b) {
    return b ? b->Cursor() : tx.Cursor();
}

// Compares the trees below rootA and rootB (null: the top levels); an error is trouble,
// naming the file it is about through which.
Error walkBoth(vorn::Tx& ta, vorn::Tx& tb, vorn::Bucket* rootA, vorn::Bucket* rootB, Names& path,
               Report& report, int& which) {
    // An explicit stack, so deep nesting in a file does not use up the call stack.
    std::deque<Level> levels;
    auto push = [&](vorn::Bucket* a, vorn::Bucket* b) {
        levels.push_back(Level{Side{a, cursorOf(ta, a)}, Side{b, cursorOf(tb, b)}});
        Level& l = levels.back();
        // Both cursors are placed on their first pair at once, because the loop expects kv to be
        // loaded whenever a level is on top.
        l.a.kv = l.a.c.First();
        l.b.kv = l.b.c.First();
    };
    const size_t base = path.size();
    uint64_t seen = 0;
    // Counts each pair taken from either side and releases the pages of both files when the sum
    // reaches the limit. The loop goes on using the key and value views after this call, so a
    // release must leave them readable.
    auto visit = [&](const std::pair<Bytes, Bytes>& kv) {
        seen += kv.first.size() + kv.second.size() + 16;
        if (seen < kReleaseEvery) return;
        seen = 0;
        ta.ReleaseMappedPages();
        tb.ReleaseMappedPages();
    };
    push(rootA, rootB);
    while (!levels.empty()) {
        Level& l = levels.back();
        Bytes ka = l.a.kv.first, kb = l.b.kv.first;
        if (ka.isNull() && kb.isNull()) {
            // A null key can mean the end or a failed read, so both cursors are asked for an error
            // before the level counts as finished.
            if (Error e = firstError(l.a.c.Err(), ta)) return which = 0, e;
            if (Error e = firstError(l.b.c.Err(), tb)) return which = 1, e;
            levels.pop_back();
            if (levels.empty()) break;
            // The root level added no name to path, so the pop comes after the check for an empty
            // stack.
            path.pop_back();
            Level& up = levels.back();
            // The parent cursors were left on the bucket while its contents were compared; they
            // move past it only now.
            up.a.kv = up.a.c.Next();
            up.b.kv = up.b.c.Next();
            continue;
        }
        // An exhausted side sorts after every key, so the rest of the other side is reported as
        // extra. With keys a, c in A and b, c in B, the steps are a only in A, b only in B, then c
        // compared. The comparison must agree with the cursors' key order, or equal keys would
        // miss each other.
        int cmp = ka.isNull() ? 1 : kb.isNull() ? -1 : ka.view().compare(kb.view());
        if (cmp < 0) {
            visit(l.a.kv);
            path.emplace_back(ka.view());
            // A bucket found on one side alone is reported once, as a whole; its contents are not
            // walked.
            report.add(Op::OnlyA, path, l.a.kv.second, Bytes());
            path.pop_back();
            l.a.kv = l.a.c.Next();
            continue;
        }
        if (cmp > 0) {
            visit(l.b.kv);
            path.emplace_back(kb.view());
            report.add(Op::OnlyB, path, Bytes(), l.b.kv.second);
            path.pop_back();
            l.b.kv = l.b.c.Next();
            continue;
        }
        visit(l.a.kv);
        visit(l.b.kv);
        Bytes va = l.a.kv.second, vb = l.b.kv.second;
        path.emplace_back(ka.view());
        if (va.isNull() && vb.isNull()) {
            // A damaged file can make a bucket its own ancestor; the bound stops the walk.
            if (path.size() > kMaxJsonDepth)
                return Error::make("buckets nested deeper than " +
                                   std::to_string(vorn::MaxBucketNesting) + " levels");
            vorn::Bucket* sa = subBucket(ta, l.a.b, ka.view());
            vorn::Bucket* sb = subBucket(tb, l.b.b, kb.view());
            if (!sa || !sb) {
                // If neither bucket can be read, file A is the one named.
                which = sa ? 1 : 0;
                return firstError(Error::make("bucket " + showPath(path, false) + " unreadable"),
                                  sa ? tb : ta);
            }
            // The name added above stays on path while the children are walked and is removed when
            // their level is popped.
            push(sa, sb);
            continue;
        }
        // One null value means a bucket on one side and a pair on the other. Equal pairs fall
        // through both tests and produce no output.
        if (va.isNull() != vb.isNull())
            report.add(Op::Kind, path, va, vb);
        else if (va.view() != vb.view())
            report.add(Op::Changed, path, va, vb);
        path.pop_back();
        l.a.kv = l.a.c.Next();
        l.b.kv = l.b.c.Next();
    }
    path.resize(base);
    return {};
}

struct OpenFile {
    std::unique_ptr<vorn::DB> db;
    std::string error;  // empty when open
    bool locked = false;
};

// Returns with db set only on success. A lock timeout sets locked and leaves error empty, so
// callers test db and not error.
OpenFile openRead(const std::string& path, const Args& a) {
    OpenFile f;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        f.error = std::strerror(errno);
        return f;
    }
    if (S_ISDIR(st.st_mode)) {
        f.error = "is a directory";
        return f;
    }
    if (st.st_size == 0) {
        f.error = "empty file, not a Vorn database";
        return f;
    }
    vorn::Options opts;
    opts.Timeout = a.timeout;
    opts.ReadOnly = true;
    auto r = vorn::Open(path, 0600, &opts);
    if (r.err == vorn::ErrTimeout)
        f.locked = true;
    else if (r.err)
        f.error = message(r.err);
    else
        f.db = std::move(r.value);
    return f;
}

// The text of a failure to open, as the other commands word it.
std::string cannotOpen(const std::string& file, const OpenFile& f) {
    if (f.locked)
        return "File " + showFile(file) +
               " is locked. Make sure it's not used by another app and try again";
    return showFile(file) + ": " + f.error;
}

}  // namespace

std::string cmdDiff(Context& c) {
    c.failStatus = kDiffTrouble;
    const std::string& fileA = c.args.file;
    const std::string& fileB = c.args.operands[0];
    OpenFile a = openRead(fileA, c.args);
    if (!a.db) return cannotOpen(fileA, a);
    OpenFile b = openRead(fileB, c.args);
    if (!b.db) return cannotOpen(fileB, b);
    // The first operand is the second file; the names after it form one bucket path, looked up in
    // both files.
    const Names bucket(c.operands.begin() + 1, c.operands.end());
    Report report(c, showFile(fileA), showFile(fileB));
    int which = 0;
    // The views are nested so that both transactions stay open for the whole walk, which holds
    // keys and values from both files at once.
    Error err = a.db->View([&](vorn::Tx& ta) -> Error {
        return b.db->View([&](vorn::Tx& tb) -> Error {
            vorn::Bucket* ra = nullptr;
            vorn::Bucket* rb = nullptr;
            if (!bucket.empty()) {
                BucketWalk wa = walkBuckets(ta, bucket, false, c.args.hex);
                // which is set before the error is returned, because the message below picks the
                // file name from it.
                if (!wa.bucket) return which = 0, Error::make(wa.error);
                BucketWalk wb = walkBuckets(tb, bucket, false, c.args.hex);
                if (!wb.bucket) return which = 1, Error::make(wb.error);
                ra = wa.bucket;
                rb = wb.bucket;
            }
            Names path = bucket;
            return walkBoth(ta, tb, ra, rb, path, report, which);
        });
    });
    if (err) return showFile(which == 0 ? fileA : fileB) + ": " + message(err);
    if (std::string e = report.finish(); !e.empty()) return showFile(fileA) + ": " + e;
    // A file shown at an older state was not compared as it stands.
    for (auto [db, file] : {std::pair{a.db.get(), &fileA}, std::pair{b.db.get(), &fileB}}) {
        if (Error d = db->Damage()) return showFile(*file) + ": File is damaged: " + message(d);
    }
    // Finding differences is not an error: the returned text stays empty and the result travels in
    // failStatus.
    c.failStatus = report.total() == 0 ? kDiffEqual : kDiffDifferent;
    return "";
}

}  // namespace vornctl
