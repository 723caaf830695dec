// Every input that ever crashed, hung or leaked a fuzz target, and the generated seeds,
// run through the targets under the test build's sanitizers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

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

TEST(FuzzReplay, CorpusOfEveryTarget) {
    const std::filesystem::path root = VORN_FUZZ_CORPUS;
    size_t replayed = 0;
    for (const fuzz::Target& t : fuzz::targets()) {
        const std::filesystem::path dir = root / t.name;
        ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (!entry.is_regular_file() || entry.path().filename().string().front() == '.')
                continue;
            SCOPED_TRACE(entry.path().string());
            run(t, slurp(entry.path()));
            ++replayed;
        }
    }
    std::printf("replayed %zu corpus inputs\n", replayed);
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
