/*
 * Measures and breaks text by columns, counting from the cursor's place on its row. BreakAtBlanks
 * keeps a running column through the other two helpers, while FitRowLength works on bytes alone.
 */
#include "console/row_fit.h"

#include <algorithm>

std::size_t TextColumns(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::size_t ColumnOnRow(std::size_t column, std::size_t width) {
    width = std::max<std::size_t>(width, 1);
    // With width 80, column 80 stays 80, 81 gives 1 and 160 gives 80.
    return column <= width ? column : (column - 1) % width + 1;
}

std::string BreakAtBlanks(std::string_view text, std::size_t column, std::size_t width) {
    width = std::max<std::size_t>(width, 1);
    std::size_t col = ColumnOnRow(column, width);
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // Each pass takes a run of blanks and the word behind it; blanks at the end of the text
        // give an empty word.
        const std::size_t wordStart = std::min(text.find_first_not_of(' ', i), text.size());
        const std::size_t wordEnd = std::min(text.find(' ', wordStart), text.size());
        const std::size_t blanks = wordStart - i;
        const std::string_view word = text.substr(wordStart, wordEnd - wordStart);
        const std::size_t wordColumns = TextColumns(word);
        if (col + blanks + wordColumns <= width) {
            out.append(blanks, ' ');
            out.append(word);
            col += blanks + wordColumns;
        } else if (word.empty() || (col > 0 && wordColumns <= width)) {
            // With width 10 and `col` 8, one blank and a four-column word would reach 13, so the
            // word starts a new row and `col` becomes 4.
            out += "\r\n";
            out.append(word);
            col = wordColumns;
        } else {
            // Too wide for any row: where it stands, as the terminal wraps it.
            out.append(blanks, ' ');
            out.append(word);
            col = ColumnOnRow(col + blanks + wordColumns, width);
        }
        i = wordEnd;
    }
    return out;
}

std::size_t FitRowLength(std::string_view row, std::size_t room) {
    if (row.size() <= room) return row.size();
    // A blank just past the room ends a word that fits.
    const std::size_t blank = row.find_last_of(' ', room);
    const std::size_t firstWord = row.find_first_not_of(' ');
    if (blank == std::string_view::npos || firstWord == std::string_view::npos || blank <= firstWord)
        return room;
    // For "alpha beta gamma", room 10 finds the blank at index 10 and returns 10; room 9 finds the
    // one at 5 and returns 5.
    const std::size_t end = row.find_last_not_of(' ', blank);
    return end == std::string_view::npos || end < firstWord ? room : end + 1;
}
