// Commands that read and change the tree by path: get, put, delete, mkbucket, ls; and
// help.
#include "ctl/common.h"
#include "ctl/json.h"

namespace vornctl {

namespace {

using vorn::Bytes;
using vorn::Error;

// The bucket that holds the last name of names: the top level (null) for one name.
struct Holder {
    // Null has two readings, the top level or a failed walk, and only error tells them apart. Test
    // error before using bucket, or a mistyped path would act on the top level.
    vorn::Bucket* bucket = nullptr;
    std::string error;  // non-empty: no such bucket
};

// Walks all names but the last, so for veg, roots, carrot it returns the bucket roots inside veg
// and leaves carrot to the caller. With create set, the walk may add missing buckets, which needs
// a writable transaction.
Holder holder(Context& c, vorn::Tx& tx, const Names& names, bool create) {
    Holder h;
    // No name or a single name has no bucket before it: bucket stays null and error empty, which
    // means the top level.
    if (names.size() < 2) return h;
    BucketWalk w = walk(c, tx, allBut(names, 1), create);
    // The fallback text keeps error non-empty whenever the walk gives no bucket; an empty one
    // would make the failure look like the top level.
    if (!w.bucket) h.error = w.error.empty() ? "bucket not found" : w.error;
    h.bucket = w.bucket;
    return h;
}

// put and mkbucket into a missing bucket: the option that would have made it.
std::string withParentsHint(const Context& c, const std::string& error) {
    // Only a failure recorded as not found gets the hint, since -p would not help with other
    // causes. The walk must therefore have run before this is called.
    if (c.failStatus != kExitNotFound) return error;
    return error + " (-p creates missing buckets)";
}

}  // namespace

// Looks the pair up in a read transaction, copies its value out, and writes only after the
// transaction has ended without error, so a failed lookup puts nothing on the output. The returned
// string is the error message, empty on success.
std::string cmdGet(Context& c) {
    const Names& names = c.operands;
    const bool hexOut = c.args.hex || c.args.valueHex;
    std::string value;
    Error err = c.db->View([&](vorn::Tx& tx) -> Error {
        Holder h = holder(c, tx, names, false);
        if (!h.error.empty()) return Error::make(h.error);
        const std::string& key = names.back();
        Bytes v = h.bucket ? h.bucket->Get(key) : tx.Get(key);
        // A null result covers both a missing key and a name that belongs to a bucket, so a second
        // lookup by bucket decides which message fits.
        if (v.isNull()) {
            if (h.bucket ? h.bucket->SubBucket(key) : tx.Bucket(key))
                return Error::make(showPath(names, c.args.hex) + " is a bucket, not a pair");
            return notFound(c, tx, "key not found: " + showPath(names, c.args.hex));
        }
        // Only the hexadecimal form gains a line feed. Raw output must stay byte for byte the
        // stored value, so that it can be piped or compared.
        value = hexOut ? hexEncode(v.view()) + "\n" : v.str();
        return {};
    });
    if (err) return message(err);
    if (c.args.decode) return cmdGetDecoded(c, names, value);
    Output out(c.out);
    out.write(value);
    return out.finish();
}

// The operands are bucket names, then the key, then the value. For veg roots carrot orange, path
// is veg, roots, carrot; holder walks veg and roots, and carrot is set to orange. Buckets made for
// -p and the pair itself belong to the same Update.
std::string cmdPut(Context& c) {
    const Names& ops = c.operands;
    // Needs at least two operands, which the command table's minimum for put ensures; with one,
    // path would be empty and path.back() undefined.
    const Names path(ops.begin(), ops.end() - 1);  // bucket names and the key
    const std::string& value = ops.back();
    Error err = c.db->Update([&](vorn::Tx& tx) -> Error {
        Holder h = holder(c, tx, path, c.args.parents);
        if (!h.error.empty()) return Error::make(withParentsHint(c, h.error));
        Error e = h.bucket ? h.bucket->Put(path.back(), value) : tx.Put(path.back(), value);
        // The key is already the name of a nested bucket, which gets a plain message in place of
        // the engine's.
        if (e == vorn::ErrIncompatibleValue)
            return Error::make(showPath(path, c.args.hex) + " is a bucket, not a pair");
        if (e) return Error::make(showPath(path, c.args.hex) + ": " + message(e));
        return {};
    });
    return err ? message(err) : "";
}

// Finds out what the last name is before removing it, because buckets and pairs need different
// calls. Lookup and removal share one write transaction, so the answer still holds when the
// removal runs.
std::string cmdDelete(Context& c) {
    // With a prefix or a range the operands name only the bucket to clear from, so the last one
    // must not be taken as the item to delete.
    if (c.args.prefix || c.args.rangeFrom) return cmdDeleteItems(c);
    const Names& names = c.operands;
    const bool hex = c.args.hex;
    Error err = c.db->Update([&](vorn::Tx& tx) -> Error {
        Holder h = holder(c, tx, names, false);
        if (!h.error.empty()) return Error::make(h.error);
        vorn::Bucket* b = h.bucket;
        const std::string& last = names.back();
        Error e;
        // A bucket goes with everything below it. The pair test comes second and relies on Get
        // giving null for an absent name; a pair with an empty value must still count as present.
        if (b ? b->SubBucket(last) : tx.Bucket(last)) {
            e = b ? b->DeleteBucket(last) : tx.DeleteBucket(last);
        } else if (!(b ? b->Get(last) : tx.Get(last)).isNull()) {
            e = b ? b->Delete(last) : tx.Delete(last);
        } else {
            return notFound(c, tx, "not found: " + showPath(names, hex));
        }
        if (e) return Error::make(showPath(names, hex) + ": " + message(e));
        return {};
    });
    return err ? message(err) : "";
}

// With -p the whole path is walked and created as needed; without it the parents must exist and
// the last name must be free.
std::string cmdMkbucket(Context& c) {
    const Names& names = c.operands;
    const bool hex = c.args.hex;
    Error err = c.db->Update([&](vorn::Tx& tx) -> Error {
        if (c.args.parents) {
            // Like mkdir -p: a bucket that is there already is no failure.
            BucketWalk w = walkBuckets(tx, names, true, hex);
            // Unlike holder, this walk takes in the last name too, so the target bucket is made or
            // found by the walk itself and no CreateBucket call follows.
            return w.bucket ? Error{} : Error::make(w.error);
        }
        Holder h = holder(c, tx, names, false);
        if (!h.error.empty()) return Error::make(withParentsHint(c, h.error));
        vorn::Bucket* parent = h.bucket;
        auto made = parent ? parent->CreateBucket(names.back()) : tx.CreateBucket(names.back());
        // A name already taken by a bucket and one taken by a pair come back as different errors,
        // and each gets its own message.
        if (made.err == vorn::ErrBucketExists)
            return Error::make("bucket already exists: " + showPath(names, hex));
        if (made.err == vorn::ErrIncompatibleValue)
            return Error::make(showPath(names, hex) + " is a pair, not a bucket");
        if (made.err) return Error::make(showPath(names, hex) + ": " + message(made.err));
        return {};
    });
    return err ? message(err) : "";
}

// Writes names as the cursor reaches them, so a read error midway can follow names already handed
// to the output.
std::string cmdLs(Context& c) {
    const bool hex = c.args.hex;
    const bool keyHex = hex || c.args.keyHex;
    Output out(c.out);
    auto line = [&](Bytes name, bool bucket) {
        // --key-hex applies to pairs only, --hex to both: under --key-hex a pair abc shows as
        // 616263 while a bucket abc stays abc/.
        std::string s = showName(name.view(), bucket ? hex : keyHex);
        if (bucket) s += '/';
        s += '\n';
        out.write(s);
    };
    Error err = c.db->View([&](vorn::Tx& tx) -> Error {
        vorn::Bucket* b = nullptr;
        if (!c.operands.empty()) {
            BucketWalk w = walk(c, tx, c.operands, false);
            // Returning here keeps b null only when no path was given, which the cursor below
            // takes as the top level.
            if (!w.bucket) return Error::make(w.error);
            b = w.bucket;
        }
        vorn::Cursor cur = b ? b->Cursor() : tx.Cursor();
        // A null key ends the walk; a null value marks a nested bucket, not an empty pair.
        for (auto kv = cur.First(); !kv.first.isNull(); kv = cur.Next())
            line(kv.first, kv.second.isNull());
        // The loop also stops if the cursor fails, so its error has to be checked before the
        // listing counts as complete.
        return firstError(cur.Err(), tx);
    });
    if (err) return message(err);
    return out.finish();
}

std::string cmdHelp(Context& c) {
    if (c.operands.empty()) {
        std::fputs(usageText().c_str(), c.out);
        return "";
    }
    const CommandSpec* cmd = findCommand(c.operands[0]);
    // The message gives the operand's position on the command line, with the name escaped for
    // display.
    if (!cmd)
        return "argument " + std::to_string(c.args.operandAt[0]) + " (\"" +
               showName(c.operands[0], false) + "\"): unknown command";
    // Write errors are caught once the command is done.
    std::fputs(commandHelp(*cmd).c_str(), c.out);
    return "";
}

}  // namespace vornctl
