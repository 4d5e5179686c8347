/*
 * Draws a two-column text box on the console: a top rule, one row for each entry of a fixed table,
 * and a bottom rule. Each line is built whole as a string, written, then ended by a separate call.
 * Rules and rows take their widths from the same two constants, which keeps the borders aligned.
 */
#include <string>
#include <string_view>

#include "platform/console.h"
#include "run/program.h"

namespace {

// The box is drawn with code page 437's double-line characters, sent as their UTF-8 forms.
constexpr std::string_view kHorizontal = "\u2550";
constexpr std::string_view kVertical = "\u2551";
constexpr int kLeftWidth = 38;   // columns 2 to 39
constexpr int kRightWidth = 36;  // columns 41 to 76

struct TitleLine {
    std::string_view left;
    std::string_view right;
};

// The right text may hold 34 bytes, which leaves 15 for the version in its row.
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

std::string Rule(std::string_view leftCorner, std::string_view middle, std::string_view rightCorner) {
    std::string line(leftCorner);
    // The character takes three bytes in UTF-8, so it is appended whole, once per column.
    for (int i = 0; i < kLeftWidth; ++i) line += kHorizontal;
    line += middle;
    for (int i = 0; i < kRightWidth; ++i) line += kHorizontal;
    line += rightCorner;
    return line;
}

// Pads by bytes, so text must be ASCII and at most width - 2 long, or the unsigned subtraction
// wraps. At width 38, 30 characters get 6 spaces after them.
std::string Cell(std::string_view text, int width) {
    std::string cell = "  ";
    cell += text;
    cell.append(static_cast<std::size_t>(width) - cell.size(), ' ');
    return cell;
}

}  // namespace

void ShowTitleBox() {
    ConsoleWriteRaw(Rule("\u2554", "\u2566", "\u2557"));
    ConsoleEndLine();
    for (const TitleLine& cells : kCells) {
        std::string line(kVertical);
        line += Cell(cells.left, kLeftWidth);
        line += kVertical;
        line += Cell(cells.right, kRightWidth);
        line += kVertical;
        ConsoleWriteRaw(line);
        ConsoleEndLine();
    }
    ConsoleWriteRaw(Rule("\u255a", "\u2569", "\u255d"));
    ConsoleEndLine();
}
