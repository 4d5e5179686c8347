#include "ui/title_box.h"

#include <iterator>
#include <numeric>
#include <string>
#include <string_view>

#include "console/console.h"
#include "ui/screen_pager.h"
#include "ui/text_wrap.h"

namespace {

// The box is drawn with code page 437's double-line characters.
constexpr unsigned char kHorizontal = 0xCD;
constexpr unsigned char kVertical = 0xBA;
constexpr int kLeftWidth = 38;   // columns 2 to 39
constexpr int kRightWidth = 36;  // columns 41 to 76
constexpr int kFullWidth = 1 + kLeftWidth + 1 + kRightWidth + 1;
// The narrow box: one cell as wide as the right one, the left texts above the right ones.
constexpr int kNarrowWidth = 1 + kRightWidth + 1;

struct TitleLine {
    std::string_view left;
    std::string_view right;
};

constexpr TitleLine kCells[11] = {
    {"This program encrypts files in", "The ZOR Encryption Algorithm is"},
    {"place using the ZOR Encryption", "donated to the public domain."},
    {"Algorithm with block chaining", ""},
    {"using ciphertext feedback.", "tolvanex " TOLVANEX_VERSION " for Linux"},
    {"", ""},
    {"Each file is rewritten in place:", "Help: tolvanex --help"},
    {"same name, same length, no copy.", "Manual: man tolvanex"},
    {"", ""},
    {"Keys: typed, an ASCII key file,", "Run with four or more arguments"},
    {"or an internal key file.", "to work without questions."},
    {"", ""},
};

// Rows of each box: the wide one's two borders around its rows of cells; the narrow one's
// three rules around the texts that are not empty.
constexpr int kFullRows = 2 + static_cast<int>(std::size(kCells));
constexpr int NarrowRows() {
    return std::accumulate(std::begin(kCells), std::end(kCells), 3, [](int rows, const TitleLine& cells) {
        return rows + (cells.left.empty() ? 0 : 1) + (cells.right.empty() ? 0 : 1);
    });
}
constexpr int kNarrowRows = NarrowRows();

std::string Glyphs(unsigned char code, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += ConsoleGlyph(code);
    return text;
}

std::string Cell(std::string_view text, int width) {
    std::string cell = "  ";
    cell += text;
    cell.append(static_cast<std::size_t>(width) - cell.size(), ' ');
    return cell;
}

// The box of two cells side by side, 77 columns wide.
void ShowFullBox() {
    WriteScreenLine(Glyphs(0xC9, 1) + Glyphs(kHorizontal, kLeftWidth) + Glyphs(0xCB, 1) +
                    Glyphs(kHorizontal, kRightWidth) + Glyphs(0xBB, 1));
    for (const TitleLine& cells : kCells) {
        WriteScreenLine(Glyphs(kVertical, 1) + Cell(cells.left, kLeftWidth) + Glyphs(kVertical, 1) +
                        Cell(cells.right, kRightWidth) + Glyphs(kVertical, 1));
    }
    WriteScreenLine(Glyphs(0xC8, 1) + Glyphs(kHorizontal, kLeftWidth) + Glyphs(0xCA, 1) +
                    Glyphs(kHorizontal, kRightWidth) + Glyphs(0xBC, 1));
}

// One cell of the right cell's width: the left texts, a rule, the right texts. The empty
// lines that space the wide box are left out, so that it stays short enough for a small
// screen too.
void ShowNarrowBox() {
    const std::string inner = Glyphs(kHorizontal, kRightWidth);
    WriteScreenLine(Glyphs(0xC9, 1) + inner + Glyphs(0xBB, 1));
    for (bool left : {true, false}) {
        if (!left) WriteScreenLine(Glyphs(0xCC, 1) + inner + Glyphs(0xB9, 1));
        for (const TitleLine& cells : kCells) {
            const std::string_view text = left ? cells.left : cells.right;
            if (!text.empty())
                WriteScreenLine(Glyphs(kVertical, 1) + Cell(text, kRightWidth) + Glyphs(kVertical, 1));
        }
    }
    WriteScreenLine(Glyphs(0xC8, 1) + inner + Glyphs(0xBC, 1));
}

// No border at all: the texts alone, each fitted to the width, the left cell's first.
void ShowPlainTexts(std::size_t width) {
    for (bool left : {true, false}) {
        for (const TitleLine& cells : kCells) {
            const std::string_view text = left ? cells.left : cells.right;
            if (text.empty()) continue;
            for (const std::string& line : WrapText(text, width, 0)) WriteScreenLine(line);
        }
    }
}

}  // namespace

void ShowTitleBox() {
    // A border that wraps, or that a page ends inside, would be worse than none: the box
    // takes the form the screen's width and height allow.
    const int width = ConsoleColumns();
    if (width >= kFullWidth && PageHolds(kFullRows)) {
        ShowFullBox();
    } else if (width >= kNarrowWidth && PageHolds(kNarrowRows)) {
        ShowNarrowBox();
    } else {
        ShowPlainTexts(static_cast<std::size_t>(width));
    }
}
