// demo: a sample database that shows what the browser can display.
#include <cstdio>
#include <string>

#include "ctl/commands.h"

namespace vornctl {

namespace {

using vorn::Error;

// Five digits with leading zeros keep byte order equal to number order, here from key-00000 to
// key-02999.
constexpr int kManyKeys = 3000;

// Needs a bucket that is not null; callers check theirs first.
Error put(vorn::Bucket* b, std::string_view k, std::string_view v) {
    return b->Put(k, v);
}

}  // namespace

std::string cmdDemo(Context& c) {
    Error err = c.db->Update([&](vorn::Tx& tx) -> Error {
        // A null parent means the top level. A failure becomes null and its cause is dropped, so
        // the callers give a general message.
        auto bucket = [&](vorn::Bucket* parent, std::string_view name) -> vorn::Bucket* {
            auto r = parent ? parent->CreateBucket(name) : tx.CreateBucket(name);
            return r.err ? nullptr : r.value;
        };

        vorn::Bucket* animals = bucket(nullptr, "animals");
        // Each step tests its parent first, because passing a null one on would create the bucket
        // at the top level instead.
        vorn::Bucket* mammals = animals ? bucket(animals, "mammals") : nullptr;
        vorn::Bucket* cats = mammals ? bucket(mammals, "cats") : nullptr;
        vorn::Bucket* big = cats ? bucket(cats, "big cats") : nullptr;
        vorn::Bucket* birds = animals ? bucket(animals, "birds") : nullptr;
        // big is set only if animals, mammals and cats were made too, so these two tests cover all
        // five buckets.
        if (!big || !birds) return Error::make("demo: cannot create the buckets");
        // The braces run all seven puts before the loop looks at the first result; the earliest
        // error in the list is returned.
        for (Error e : {put(animals, "count", "5"), put(mammals, "warm-blooded", "yes"),
                        put(cats, "house cat", "Felis catus"), put(big, "lion", "Panthera leo"),
                        put(big, "tiger", "Panthera tigris"), put(birds, "robin", "Erithacus"),
                        put(birds, "wren", "Troglodytes")})
            if (e) return e;

        vorn::Bucket* many = bucket(nullptr, "many keys");
        if (!many) return Error::make("demo: cannot create the buckets");
        for (int i = 0; i < kManyKeys; ++i) {
            char key[32];
            std::snprintf(key, sizeof key, "key-%05d", i);
            // For i = 7 this stores "key-00007" with "value 7". Unlike the lists, this loop stops
            // at the first failed put.
            if (Error e = many->Put(key, "value " + std::to_string(i))) return e;
        }

        vorn::Bucket* kinds = bucket(nullptr, "values");
        vorn::Bucket* empty = bucket(nullptr, "empty bucket");
        if (!kinds || !empty) return Error::make("demo: cannot create the buckets");
        std::string binary;
        // Byte 0 comes first, so the value depends on its stored length, not on a terminator.
        for (int b = 0; b < 256; ++b) binary += static_cast<char>(b);
        // 16 + 180 + 8 = 204 bytes, which bears out the text stored under it.
        const std::string longKey = "a very long key " + std::string(180, '-') + " the end";
        for (Error e :
             {put(kinds, "empty value", ""),
              put(kinds, "multi-line", "first line\nsecond line\n\tindented third line\n"),
              put(kinds, "json document",
                  R"({"name":"vorn","tags":["demo","sample"],"size":{"pages":4,"fill":0.5},)"
                  R"("ok":true,"none":null})"),
              put(kinds, "binary", binary), put(kinds, longKey, "the key is over 200 bytes long"),
              put(kinds, "quote \" and backslash \\", "escaped in dumps"),
              put(kinds, "unicode \xc3\xa9\xe2\x86\x92", "caf\xc3\xa9 \xe2\x86\x92 ok")})
            if (e) return e;
        return {};
    });
    return err ? std::string(err.message()) : "";
}

}  // namespace vornctl
