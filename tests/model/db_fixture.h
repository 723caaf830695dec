// A database file in a fresh temporary folder, with helpers to fill and dump it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "model/model.h"
#include "temp_dir.h"
#include "vorn/vorn.h"

// Gives each test its own folder and file, opened before the test body and closed after it. A test
// typically calls fill, makes its edits, calls reopen, and compares dump with the expected text.
// fill and dump share a line format, though fill makes parent buckets as needed while dump gives
// each bucket a line of its own.
class DbFixture : public ::testing::Test {
  public:
    void SetUp() override {
        tmp_ = std::make_unique<testutil::TempDir>("vornmodel");
        dir_ = tmp_->path().string();
        path_ = dir_ + "/test.db";
        open();
    }
    // db_ is null if opening failed, hence the guard. The database is closed before its folder is
    // removed.
    void TearDown() override {
        if (db_) (void)db_->Close();
        db_.reset();
        tmp_.reset();
    }

    // A failed ASSERT returns from this function only, leaving db_ null while the caller goes on.
    void open() {
        auto r = vorn::Open(path_, 0600);
        ASSERT_FALSE(r.err) << r.err.message();
        db_ = std::move(r.value);
    }
    // Closes and opens the file again, so what follows reads what was committed.
    void reopen() {
        ASSERT_FALSE(db_->Close());
        db_.reset();
        open();
    }

    // Fills the file in one transaction. Lines: "a/b/" makes buckets, "a/b=v" a pair.
    void fill(std::initializer_list<std::string> lines) {
        // Each line splits at its first '=', so a value may hold '=' or '/', but a name can hold
        // neither. A pair line needs at least one bucket in front, because Put goes through b.
        ASSERT_FALSE(db_->Update([&](vorn::Tx& tx) -> vorn::Error {
            for (const std::string& line : lines) {
                const auto eq = line.find('=');
                const std::string where = line.substr(0, eq);
                std::vector<std::string> names;
                std::stringstream ss(where);
                // getline yields nothing after a final '/', so "a/b/" gives a and b, both buckets;
                // "a/b=v" gives the same names, but only a is a bucket.
                for (std::string n; std::getline(ss, n, '/');) names.push_back(n);
                const bool pair = eq != std::string::npos;
                vorn::Bucket* b = nullptr;
                const size_t buckets = pair ? names.size() - 1 : names.size();
                for (size_t i = 0; i < buckets; ++i) {
                    vorn::Bucket* next = b ? b->SubBucket(names[i]) : tx.Bucket(names[i]);
                    // Buckets made by earlier lines are reused, so lines may share parents.
                    if (!next) {
                        auto c = b ? b->CreateBucket(names[i]) : tx.CreateBucket(names[i]);
                        if (c.err) return c.err;
                        next = c.value;
                    }
                    b = next;
                }
                if (pair) {
                    if (vorn::Error e = b->Put(names.back(), line.substr(eq + 1))) return e;
                }
            }
            return {};
        }));
    }

    // Every bucket ("a/b/") and pair ("a/b=v") of the file, one a line, in key order.
    std::string dump() {
        std::string out;
        // A std::function, because the lambda has to call itself for nested buckets.
        std::function<void(vorn::Bucket&, const std::string&)> walk = [&](vorn::Bucket& b,
                                                                          const std::string& p) {
            (void)b.ForEach([&](vorn::Bytes k, vorn::Bytes v) -> vorn::Error {
                // A null value marks a nested bucket. An empty value is not null and prints as
                // "k=".
                if (v.isNull()) {
                    out += p + k.str() + "/\n";
                    walk(*b.SubBucket(k.view()), p + k.str() + "/");
                } else {
                    out += p + k.str() + "=" + v.str() + "\n";
                }
                return {};
            });
        };
        // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
        EXPECT_FALSE(db_->View([&](vorn::Tx& tx) -> vorn::Error {
            return tx.ForEach([&](vorn::Bytes n, vorn::Bucket* b) -> vorn::Error {
                if (!b) {  // a pair beside the top-level buckets
                    out += n.str() + "=" + tx.Get(n.view()).str() + "\n";
                    return {};
                }
                out += n.str() + "/\n";
                walk(*b, n.str() + "/");
                return {};
            });
        }));
        return out;
    }

    static std::string readFile(const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    std::unique_ptr<testutil::TempDir> tmp_;  // removed with all it holds
    std::string dir_, path_;
    std::unique_ptr<vorn::DB> db_;
};
