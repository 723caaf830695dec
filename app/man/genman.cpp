// genman TEMPLATE OUT: the manual page TEMPLATE with its KEYS section made afresh from the
// key table, written to OUT. Run by the build whenever the table changes.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "screens/keys_man.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: genman TEMPLATE OUT\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream page;
    page << in.rdbuf();
    if (!in) {
        std::cerr << "genman: cannot read " << argv[1] << "\n";
        return 1;
    }
    const std::string out = withKeysSection(page.str());
    if (out.empty()) {
        std::cerr << "genman: " << argv[1] << " lacks the KEYS markers\n";
        return 1;
    }
    const std::string tmp = std::string(argv[2]) + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << out;
        if (!f.flush()) {
            std::cerr << "genman: cannot write " << tmp << "\n";
            return 1;
        }
    }
    if (std::rename(tmp.c_str(), argv[2]) != 0) {
        std::cerr << "genman: cannot rename " << tmp << "\n";
        return 1;
    }
    return 0;
}
