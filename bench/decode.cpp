// Value decoders: finding a value's default form (what the details pane does at every
// move of the cursor), and the value view opened on a large compressed JSON value.
//
//   bench_decode [--runs R] [--mib M]
//
// Values are made in memory: 64 KiB of each kind, and a JSON document of M MiB (default
// 100) compressed with zstd and with gzip.
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "decode/apply.h"
#include "decode/decode.h"
#include "screens/valueview.h"
#include "term/memory.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Builds an array of records until the text reaches the wanted size, so the result overshoots by
// up to one record and the closing bracket. The name number jumps about instead of counting up:
// record 13 gets 13 * 7919 % 100003 = 2944.
std::string json(size_t bytes) {
    std::string s = "[";
    for (size_t i = 0; s.size() < bytes; ++i) {
        if (i > 0) s += ",";
        s += "{\"id\":" + std::to_string(i) + ",\"name\":\"user" +
             std::to_string(i * 7919 % 100003) +
             "\",\"tags\":[\"a\",\"b\"],\"score\":" + std::to_string(i % 97) + ".5}";
    }
    return s + "]";
}

std::string gzip(const std::string& in) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its own.
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // The bound depends on the settings above, so it is asked for after the init. With that much
    // room a single Z_FINISH call can write the whole stream.
    std::string out(deflateBound(&z, in.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string zstd(const std::string& in) {
    std::string out(ZSTD_compressBound(in.size()), '\0');
    // The compressor fills the buffer at its worst-case size first; its return value, the bytes
    // used, then trims it.
    out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
    return out;
}

// MessagePack of an array of small maps, made by hand.
std::string msgpack(size_t bytes) {
    // 0xdd opens an array whose 32-bit count comes next. The count is known only once the records
    // are made, so they gather in a separate body.
    std::string s = "\xdd";
    std::string body;
    uint32_t n = 0;
    // bytes must be at least 8, or the unsigned subtraction wraps. A record takes 20 bytes, so
    // 65536 gives 3277 records, a body of 65540 bytes.
    while (body.size() < bytes - 8) {
        body += "\x82\xa2id\xce";
        for (int sh = 24; sh >= 0; sh -= 8) body += static_cast<char>((n >> sh) & 0xff);
        body += "\xa4name\xa5user1";
        ++n;
    }
    // The count goes in high byte first, as the ids do: 3277 becomes 00 00 0c cd.
    for (int sh = 24; sh >= 0; sh -= 8) s += static_cast<char>((n >> sh) & 0xff);
    return s + body;
}

// Sorts its own copy, so the caller's order stays. An even count gives the upper of the two middle
// values; v must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void detection(int runs) {
    std::mt19937 rng(7);
    std::string random(65536, '\0');
    for (char& c : random) c = static_cast<char>(rng());
    const std::string text(65536, 'w');
    const std::string doc = json(65536);
    struct Kind {
        const char* name;
        std::string bytes;
    };
    // The gzip sample is cut to 64 KiB, so a longer stream stops before its end; the zstd sample
    // and the last gzip one are kept whole.
    const std::vector<Kind> kinds = {
        {"text", text},
        {"JSON", doc},
        {"MessagePack", msgpack(65536)},
        {"random bytes", random},
        {"gzip of JSON", gzip(json(size_t{64} << 10 << 4)).substr(0, 65536)},
        {"zstd of JSON", zstd(json(size_t{400} << 10))},
        {"gzip of 64 KiB JSON", gzip(doc)},
    };
    // The details pane's limits (browser_draw.cpp): a compressed value opened to 1 MiB.
    decode::Limits pane;
    pane.maxOutput = size_t{1} << 20;
    pane.maxText = size_t{256} << 10;
    std::printf("%-22s %10s %12s %14s\n", "default form of", "bytes", "pane ms", "whole ms");
    for (const Kind& k : kinds) {
        std::vector<double> a, b;
        std::string title;
        for (int i = 0; i < runs; ++i) {
            // Both calls decode the same bytes, first under the pane's limits, then under the
            // default ones; the title printed comes from the second.
            auto t0 = Clock::now();
            auto d = decode::decodeDefault(k.bytes, pane);
            auto t1 = Clock::now();
            auto e = decode::decodeDefault(k.bytes);
            auto t2 = Clock::now();
            a.push_back(ms(t1 - t0));
            b.push_back(ms(t2 - t1));
            title = e.title();
        }
        std::printf("%-22s %10zu %12.3f %14.3f   (%s)\n", k.name, k.bytes.size(), median(a),
                    median(b), title.c_str());
    }
}

void view(const char* name, const std::string& value) {
    term::MemoryTerminal t(200, 50);
    const Style style = defaultStyle();
    // Hands over the whole value in one piece and by reference, so value must outlive the view.
    auto source = [&](const std::function<void(std::string_view)>& fn) {
        fn(value);
        return vorn::Error();
    };
    auto writer = [](const std::string&, bool) { return vorn::Error(); };
    // The clock covers building the view as well as its first draw.
    auto t0 = Clock::now();
    ValueView v(t, "bench", source, writer);
    v.draw(style);
    auto t1 = Clock::now();
    std::printf("%-30s first screen %8.1f ms  (%s)\n", name, ms(t1 - t0),
                t.row(t.height() - 1).substr(0, 90).c_str());
    // Keys while the rest is decoded: each with its redraw.
    std::vector<double> during;
    const term::Event j{term::EventType::Key, 0, term::KeyArrowDown, 0};
    // Only the key and its redraw are timed here; work() runs outside that sample but counts in
    // the total time below.
    while (v.busy()) {
        auto a = Clock::now();
        v.handleKeyEvent(j);
        v.draw(style);
        during.push_back(ms(Clock::now() - a));
        v.work();  // the main loop's idle step between keys (20 ms at most)
    }
    auto t2 = Clock::now();
    // A value already complete after the first draw leaves no samples, and neither median nor
    // max_element may be given an empty list.
    if (!during.empty()) {
        std::printf(
            "    whole value decoded after %8.1f ms; %zu keys meanwhile, median %.3f ms, "
            "max %.3f ms\n",
            ms(t2 - t0), during.size(), median(during),
            *std::max_element(during.begin(), during.end()));
    }
    // The last work() came after the last draw, so the screen is drawn again before its bottom row
    // is printed.
    v.draw(style);
    std::printf("    %s\n", t.row(t.height() - 1).substr(0, 100).c_str());
    struct Key {
        const char* name;
        term::Event ev;
    };
    const term::Event down{term::EventType::Key, 0, term::KeyArrowDown, 0};
    const term::Event page{term::EventType::Key, 0, term::KeyPgdn, 0};
    const term::Event end{term::EventType::Key, 0, term::KeyEnd, 0};
    const term::Event home{term::EventType::Key, 0, term::KeyHome, 0};
    const term::Event form{term::EventType::Key, 0, 0, U't'};
    // The keys act on one view in turn, each starting where the one before left it.
    for (const Key& k : {Key{"j", down}, Key{"PgDn", page}, Key{"End", end}, Key{"Home", home},
                         Key{"t", form}, Key{"t", form}, Key{"t", form}}) {
        std::vector<double> times;
        for (int i = 0; i < 5; ++i) {
            auto a = Clock::now();
            v.handleKeyEvent(k.ev);
            v.draw(style);
            times.push_back(ms(Clock::now() - a));
            // Each press of t is reported on its own line, hence three entries with one sample
            // each; the other keys give the median of five.
            if (k.name[0] == 't') break;
        }
        std::printf("    key %-5s %8.3f ms\n", k.name, median(times));
    }
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 21;
    size_t mib = 100;
    // Arguments are read as flag and value pairs: an unknown flag is skipped with its value, and a
    // last flag without one is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--mib")) mib = static_cast<size_t>(std::atol(argv[i + 1]));
    }
    detection(runs);
    const std::string doc = json(mib << 20);
    std::printf("\nJSON document: %zu bytes\n", doc.size());
    // Compression finishes before view() is entered, so its time is in none of the figures.
    view("zstd-compressed JSON", zstd(doc));
    view("gzip-compressed JSON", gzip(doc));
    return 0;
}
