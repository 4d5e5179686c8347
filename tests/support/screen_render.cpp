/*
 * Replays the bytes a program sent to a terminal and returns the rows a person would have seen:
 * first those that scrolled away or were cleared, then the screen. RenderTerminal splits the bytes
 * into escape sequences, control characters and UTF-8 characters and applies them to a Terminal,
 * which holds the cells, the cursor and a wrap flag for each row. Cells and flags have to shift
 * together, or a flag would end up on the wrong row. Sequences other than cursor positioning,
 * clearing the screen and erasing in a line are skipped without effect.
 */
#include "support/screen_render.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Both sizes must be at least 1, since Put writes to cells[row][col] unchecked and the clamps in
// Sequence need an upper bound of 0 or more.
struct Terminal {
    int columns;
    int height;
    std::vector<std::vector<std::string>> cells;  // the screen, rows of cells ("" is blank)
    std::vector<bool> wrapped;
    int row = 0;
    int col = 0;
    bool pendingWrap = false;  // the last column is written; the next character wraps first
    RenderedRows gone;         // rows that left the screen

    Terminal(int c, int r)
        : columns(c), height(r), cells(r, std::vector<std::string>(c)), wrapped(r, false) {}

    // A row's characters; a wrapped row keeps the blanks at its end, which go on.
    static std::string Text(const std::vector<std::string>& cells, bool wrapped = false) {
        std::string text;
        for (const std::string& cell : cells) text += cell.empty() ? " " : cell;
        // For a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the text is
        // empty. Clear and RenderTerminal rely on that to recognise blank rows.
        return wrapped ? text : text.substr(0, text.find_last_not_of(' ') + 1);
    }

    void Keep(int r) {
        gone.rows.push_back(Text(cells[r], wrapped[r]));
        gone.wrapped.push_back(wrapped[r]);
    }

    // The column stays as it is; only a '\r', a wrap or a cursor move changes it.
    void LineFeed() {
        pendingWrap = false;
        if (row + 1 < height) {
            ++row;
            return;
        }
        // On the bottom row the screen scrolls instead: the top row is saved before it is erased,
        // and `row` stays where it is.
        Keep(0);
        cells.erase(cells.begin());
        cells.emplace_back(columns);
        wrapped.erase(wrapped.begin());
        wrapped.push_back(false);
    }

    void Put(const std::string& character) {
        if (pendingWrap) {
            // Marked before LineFeed, which may scroll and so put a different row at this index.
            wrapped[row] = true;
            col = 0;
            LineFeed();
        }
        cells[row][col] = character;
        if (col + 1 < columns) {
            ++col;
        } else {
            // The wrap waits for another character. With 80 columns, an 80-character line followed
            // by "\r\n" therefore moves down one row and not two.
            pendingWrap = true;
        }
    }

    void Clear() {
        // The rows down to the last one written are kept, as a person saw them.
        int last = height - 1;
        while (last >= 0 && Text(cells[last]).empty()) --last;
        // Must run before the cells and flags are wiped, since Keep copies from them. The cursor
        // is left where it was.
        for (int r = 0; r <= last; ++r) Keep(r);
        for (auto& line : cells) std::fill(line.begin(), line.end(), std::string());
        std::fill(wrapped.begin(), wrapped.end(), false);
    }

    void Sequence(std::string_view params, char final) {
        if (final == 'H') {
            // atoi stops at the semicolon, so "5;10" gives row index 4 and column index 9. A
            // missing number reads as 0, which the clamp turns into the first row or column.
            const int r = params.empty() ? 1 : std::atoi(std::string(params).c_str());
            const std::size_t semi = params.find(';');
            const int c =
                semi == std::string_view::npos ? 1 : std::atoi(std::string(params.substr(semi + 1)).c_str());
            row = std::clamp(r - 1, 0, height - 1);
            col = std::clamp(c - 1, 0, columns - 1);
            pendingWrap = false;
        } else if (final == 'J' && params == "2") {
            Clear();
        } else if (final == 'K') {
            for (int c = col; c < columns; ++c) cells[row][c].clear();
        }
    }
};

}  // namespace

RenderedRows RenderTerminal(std::string_view bytes, int columns, int rows) {
    Terminal t(columns, rows);
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) ++end;
            // A sequence cut off by the end of the bytes is dropped.
            if (end == bytes.size()) break;
            t.Sequence(bytes.substr(i + 2, end - i - 2), bytes[end]);
            i = end + 1;
        } else if (c == '\r') {
            t.col = 0;
            t.pendingWrap = false;
            ++i;
        } else if (c == '\n') {
            t.LineFeed();
            ++i;
        } else if (c == '\b') {
            if (t.col > 0) --t.col;
            t.pendingWrap = false;
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            // An ESC without '[' also lands here: it alone is skipped, and the bytes after it are
            // treated as usual.
            ++i;
        } else {
            // Continuation bytes (binary 10xxxxxx) join their lead byte, so 0xC3 0xA9 fills one
            // cell, not two.
            std::size_t length = 1;
            while (i + length < bytes.size() &&
                   (static_cast<unsigned char>(bytes[i + length]) & 0xC0) == 0x80)
                ++length;
            t.Put(std::string(bytes.substr(i, length)));
            i += length;
        }
    }
    RenderedRows all = t.gone;
    // Blank rows below the cursor are left off; the cursor's row and those above it stay even when
    // blank.
    int last = rows - 1;
    while (last > t.row && Terminal::Text(t.cells[last]).empty()) --last;
    for (int r = 0; r <= last; ++r) {
        all.rows.push_back(Terminal::Text(t.cells[r], t.wrapped[r]));
        all.wrapped.push_back(t.wrapped[r]);
    }
    return all;
}
