// Samples made at test time by encoders that share no code with ours: Python's msgpack,
// cbor2, protobuf and snappy packages, protoc --encode, and the gzip, zstd and lz4 tools.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "temp_dir.h"

namespace enc {

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void spit(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The Debian interpreter: its python3-* packages are the encoders (a python3 earlier on
// PATH may lack them).
inline std::string python() {
    return std::ifstream("/usr/bin/python3").good() ? "/usr/bin/python3" : "python3";
}

// Standard output of a shell command fed input; the test fails when it fails.
inline std::string run(const std::string& cmd, std::string_view input = {}) {
    testutil::TempDir dir("vorn-enc");
    const std::string in = dir.file("in"), out = dir.file("out"), script = dir.file("cmd.sh");
    spit(in, input);
    spit(script, cmd);
    const std::string line = "sh " + script + " < " + in + " > " + out;
    const int rc = std::system(line.c_str());
    EXPECT_EQ(rc, 0) << cmd;
    return slurp(out);
}

// Output of a Python script; "import sys; out = sys.stdout.buffer" is prepended.
inline std::string py(const std::string& body) {
    testutil::TempDir dir("vorn-py");
    const std::string file = dir.file("gen.py");
    spit(file,
         "import sys, struct, uuid, zlib\nout = sys.stdout.buffer\n"
         "def crc32c(data):\n"
         "    c = 0xFFFFFFFF\n"
         "    for b in data:\n"
         "        c ^= b\n"
         "        for _ in range(8):\n"
         "            c = (c >> 1) ^ 0x82F63B78 if c & 1 else c >> 1\n"
         "    return c ^ 0xFFFFFFFF\n" +
             body + "\n");
    return run(python() + " " + file);
}

}  // namespace enc
