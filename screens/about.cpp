#include "screens/about.h"

#include "wendle/util.h"

// clang-format off
const std::array<std::string_view, 7> wideBanner = {
    "  _           _                                    _           _    __                             ",
    " | |         | |                                  | |         | |  |__|                            ",
    " | |_       _| |   _______    ______    _______   | |_       _| |   __    _______    __       __   ",
    " |_  |_   _|  _|  |   _   |  |   ___|  |   _   |  |_  |_   _|  _|  |  |  |   _   |  |  |  _  |  |  ",
    "   |_  |_|  _|    |  | |  |  |  |      |  | |  |    |_  |_|  _|    |  |  |  |_|  |  |  | | | |  |  ",
    "     |_   _|      |  |_|  |  |  |      |  | |  |      |_   _|      |  |  |   ____|  |  |_| |_|  |  ",
    "       |_|        |_______|  |__|      |__| |__|        |_|        |__|  |_______|  |___________|  ",
};

const std::array<std::string_view, 7> narrowBanner = {
    " _       _                          _       _   _                     ",
    "| |     | |                        | |     | | |_|                    ",
    "| |     | |  _____   ____   _____  | |     | |  _   _____   _       _ ",
    "| |_   _| | |  _  | |  __| |  _  | | |_   _| | | | |  _  | | |  _  | |",
    "|_  |_|  _| | | | | | |    | | | | |_  |_|  _| | | | |_| | | | | | | |",
    "  |_   _|   | |_| | | |    | | | |   |_   _|   | | |  ___| | |_| |_| |",
    "    |_|     |_____| |_|    |_| |_|     |_|     |_| |_____| |_________|",
};
// clang-format on

const std::array<Command, 8> aboutLeftCommands = {{
    {"h,\u2190", "close parent"},
    {"j,\u2193", "down"},
    {"k,\u2191", "up"},
    {"l,\u2192", "open item"},
    {"g", "goto top"},
    {"G", "goto bottom"},
    {"ctrl+f", "jump down"},
    {"ctrl+b", "jump up"},
}};

const std::array<Command, 8> aboutRightCommands = {{
    {"p,P", "create pair/at parent"},
    {"b,B", "create bucket/at parent"},
    {"e,E", "edit value (E: in editor)"},
    {"r", "rename pair/bucket"},
    {"D", "delete item"},
    {"x,X", "export as string/json to file"},
    {"?", "this screen"},
    {"q", "quit program"},
}};

void AboutScreen::drawScreen(const Style& style) {
    const int w = t_.width();
    const int h = t_.height();
    const auto& banner = w < 100 ? narrowBanner : wideBanner;
    const int xPos = (w - static_cast<int>(banner[0].size())) / 2;

    int listRow = 0;
    if (h <= 20) {
        constexpr std::string_view name = "VornView";
        wendle::DrawStringAtPoint(t_, name, (w - static_cast<int>(name.size())) / 2, 0,
                                  style.titleFg, style.titleBg);
    } else {
        const int top = h >= 25 ? (h - 14) / 2 - 2 : 0;
        for (int line = 0; line < static_cast<int>(banner.size()); ++line) {
            std::string_view text = banner[static_cast<size_t>(line)];
            for (int col = 0; col < static_cast<int>(text.size()); ++col) {
                char c = text[static_cast<size_t>(col)];
                // Blanks let the cleared background show through.
                if (c != ' ') {
                    t_.setCell(xPos + col, top + line, static_cast<char32_t>(c), style.defaultFg,
                               style.defaultBg);
                }
            }
        }
        listRow = top + static_cast<int>(banner.size());
    }

    drawCommandsAtPoint(t_, aboutLeftCommands, xPos, listRow + 2, style);
    drawCommandsAtPoint(t_, aboutRightCommands, xPos + 20, listRow + 2, style);

    constexpr std::string_view exitText = "Press any key to return to browser";
    wendle::DrawStringAtPoint(t_, exitText, (w - static_cast<int>(exitText.size())) / 2, h - 1,
                              style.titleFg, style.titleBg);
}

int AboutScreen::handleKeyEvent(const term::Event& /*event*/) {
    return BrowserScreenIndex;
}
