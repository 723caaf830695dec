// Writes the generated seeds of every target into FOLDER/<target>/ (make fuzz).
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "targets.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    for (const fuzz::Target& t : fuzz::targets()) {
        const std::filesystem::path dir = std::filesystem::path(argv[1]) / t.name;
        std::filesystem::create_directories(dir);
        int n = 0;
        // Numbering starts at 0 for each target, so a second run overwrites seed-0, seed-1 and so
        // on, while files with other names stay. Binary mode keeps the seed bytes unchanged on
        // every platform.
        for (const std::string& s : fuzz::seeds(t.name)) {
            std::ofstream out(dir / ("seed-" + std::to_string(n++)), std::ios::binary);
            out << s;
        }
    }
    return 0;
}
