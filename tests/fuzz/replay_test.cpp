// Every input that ever crashed, hung or leaked a fuzz target, and the generated seeds,
// run through the targets under the test build's sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "targets.h"

namespace {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void run(const fuzz::Target& t, const std::string& input) {
    t.fn(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

// Inputs of a target's corpus folder; dot files (the folder's .keep) are not inputs.
std::vector<std::filesystem::path> corpusOf(const std::string& target) {
    const std::filesystem::path dir = std::filesystem::path(VORN_FUZZ_CORPUS) / target;
    std::vector<std::filesystem::path> out;
    if (!std::filesystem::is_directory(dir)) return out;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.is_regular_file() && entry.path().filename().string().front() != '.')
            out.push_back(entry.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(FuzzReplay, CorpusOfEveryTarget) {
    size_t replayed = 0;
    for (const fuzz::Target& t : fuzz::targets()) {
        ASSERT_TRUE(std::filesystem::is_directory(std::filesystem::path(VORN_FUZZ_CORPUS) / t.name))
            << t.name;
        for (const auto& input : corpusOf(t.name)) {
            SCOPED_TRACE(input.string());
            run(t, slurp(input));
            ++replayed;
        }
    }
    // A corpus folder that moved, or inputs lost in a merge, must not pass as a clean run.
    EXPECT_GT(replayed, 0u) << "no corpus inputs under " << VORN_FUZZ_CORPUS;
}

// The inputs that once broke a target stay in its corpus: each names the fault it
// found, and the replay is what keeps that fault fixed.
TEST(FuzzReplay, FixedCrashesStayInTheCorpus) {
    const std::pair<const char*, const char*> kept[] = {
        {"cmdline", "crash-953d5073143ceb2679c456a0c311b5750e4ff13c"},
        {"open_read", "nested-bucket-cycle"},
        {"open_write", "crash-467064ddff8a06eda83b7bf384bdceac2d6a8140"},
        {"open_write", "crash-b3e3ea81600eec5caa41c774ecee697a5c036f0c"},
        {"open_write", "crash-cb428a009a6114f590944b887e25804d820a0a9d"},
        {"open_write", "nested-bucket-cycle"},
    };
    for (const auto& entry : kept) {
        const std::string target = entry.first, name = entry.second;
        const auto inputs = corpusOf(target);
        const bool found = std::any_of(inputs.begin(), inputs.end(), [&](const auto& p) {
            return p.filename() == name && std::filesystem::file_size(p) > 0;
        });
        EXPECT_TRUE(found) << target << "/" << name;
    }
}

TEST(FuzzReplay, GeneratedSeeds) {
    for (const fuzz::Target& t : fuzz::targets()) {
        const std::vector<std::string> inputs = fuzz::seeds(t.name);
        EXPECT_FALSE(inputs.empty()) << t.name;
        for (const std::string& s : inputs) run(t, s);
    }
}

// Seeds in pages of 1 KiB and of the system's size are there, so the fuzzer starts from
// short files it can read as well as from trees with branch pages.
TEST(FuzzReplay, DatabaseSeedsInBothPageSizes) {
    bool small = false, large = false;
    for (const std::string& s : fuzz::seeds("open_read")) {
        ASSERT_GE(s.size(), 28u);
        const uint32_t pageSize = static_cast<uint32_t>(static_cast<unsigned char>(s[24])) |
                                  static_cast<uint32_t>(static_cast<unsigned char>(s[25])) << 8;
        small |= pageSize == 1024;
        large |= pageSize != 1024 && s.size() >= 16 * static_cast<size_t>(pageSize);
    }
    EXPECT_TRUE(small);
    EXPECT_TRUE(large);
}

}  // namespace
