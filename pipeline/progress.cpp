#include "pipeline/progress.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include "console/breaks.h"
#include "console/console.h"
#include "platform/clock.h"
#include "state/run_notes.h"

namespace {

constexpr std::string_view kEncrypted = " bytes encrypted.  ";
constexpr std::string_view kDecryptedRow = " bytes decrypted. ";
constexpr std::string_view kDecryptedFinal = " bytes decrypted.  ";
constexpr int kColumns = 9;
// CR, then the count in 9 columns and the longest text: where the extras start.
constexpr std::size_t kExtrasStart = 1 + kColumns + kEncrypted.size();
constexpr std::int64_t kSpeedAfterMs = 200;  // before that a speed would be noise

std::string_view Suffix(bool decrypting, bool final) {
    if (!decrypting) return kEncrypted;
    return final ? kDecryptedFinal : kDecryptedRow;
}

void AppendDuration(std::string& out, long long seconds) {
    char text[32];
    const long long h = seconds / 3600;
    const long long m = seconds / 60 % 60;
    const long long s = seconds % 60;
    if (h > 0) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", h, m, s);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", m, s);
    }
    out += text;
}

// The display of the file in hand.
struct FileProgress {
    std::int64_t length = -1;
    std::int64_t startMs = 0;
    bool noticeShown = false;  // once per run: the run ends after the file in hand
};

FileProgress g_progress;

}  // namespace

void FormatProgressRow(std::string& out, std::int64_t count, bool decrypting, bool final) {
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, count);
    const auto n = static_cast<std::size_t>(result.ptr - digits);
    out += '\r';
    if (n < kColumns) out.append(kColumns - n, ' ');
    out.append(digits, n);
    out += Suffix(decrypting, final);
}

void AppendProgressExtras(std::string& out, std::int64_t count, std::int64_t length, std::int64_t elapsedMs) {
    const std::size_t rowStart = out.rfind('\r');
    const std::size_t used = rowStart == std::string::npos ? out.size() : out.size() - rowStart;
    if (used < kExtrasStart) out.append(kExtrasStart - used, ' ');
    const std::int64_t done = count < length ? count : length;
    char text[64];
    std::snprintf(text, sizeof text, "%4lld%%",
                  static_cast<long long>(static_cast<double>(done) * 100.0 / static_cast<double>(length)));
    out += text;
    if (elapsedMs < kSpeedAfterMs || done <= 0) return;
    const double bytesPerSecond = static_cast<double>(done) * 1000.0 / static_cast<double>(elapsedMs);
    const double megabytes = bytesPerSecond / 1e6;
    if (megabytes < 10) {
        std::snprintf(text, sizeof text, "  %.1f MB/s  ", megabytes);
    } else {
        std::snprintf(text, sizeof text, "  %.0f MB/s  ", megabytes);
    }
    out += text;
    const double secondsLeft = static_cast<double>(length - done) / bytesPerSecond;
    AppendDuration(out, std::llround(secondsLeft));
    out += " left";
}

void BeginFileProgress(std::int64_t length) {
    g_progress.length = length;
    g_progress.startMs = MonotonicMilliseconds();
    ConsoleFlush();
}

void ShowRunningRow(const FileInHand& hand, std::int64_t count) {
    if (!ConsoleIsTerminal()) return;
    std::string row;
    FormatProgressRow(row, count, hand.decrypting, false);
    // One break lets the file finish: say so at once, so that the wait is no puzzle. Two
    // stop the file at its next block boundary, which the stopped row then shows.
    if (BreakCount() == 1 && !BreakStopsFile() && !g_progress.noticeShown) {
        g_progress.noticeShown = true;
        if (RunNotesShown()) {
            ConsoleWriteTransient(row, true);
            ConsoleEndLine();
        }
        ConsoleWriteLine(kStoppingNotice);
        ConsoleFlush();
        return;
    }
    if (!RunNotesShown()) return;
    if (g_progress.length >= kLongFileBytes) {
        // The extras only where they fit whole; cut, they would only puzzle.
        std::string longRow = row;
        AppendProgressExtras(longRow, count, g_progress.length, MonotonicMilliseconds() - g_progress.startMs);
        if (longRow.size() - 1 < static_cast<std::size_t>(ConsoleColumns())) row = std::move(longRow);
    }
    ConsoleWriteTransient(row, false);
}

void ShowFinalRow(const FileInHand& hand, std::int64_t count) {
    if (!RunNotesShown()) return;
    std::string row;
    FormatProgressRow(row, count, hand.decrypting, true);
    ConsoleWriteTransient(row, true);
}

void ShowStoppedRow(const FileInHand& hand, std::int64_t count) {
    if (!RunNotesShown()) return;
    std::string row;
    FormatProgressRow(row, count, hand.decrypting, false);
    ConsoleWriteTransient(row, true);
}

void EndCountRow() {
    if (RunNotesShown()) ConsoleEndLine();
}

void ShowDryRunRow(const FileInHand& hand, std::int64_t count) {
    if (!RunNotesShown()) return;  // a quiet run shows no count rows
    std::string row;
    FormatProgressRow(row, count, hand.decrypting, true);
    // The count as the real row has it, the text of what was not done.
    row.resize(row.size() - Suffix(hand.decrypting, true).size());
    row += hand.decrypting ? " bytes would be decrypted." : " bytes would be encrypted.";
    ConsoleWriteTransient(row, true);
    ConsoleEndLine();
}
