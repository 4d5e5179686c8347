// Making way on the screen for a line that goes around it (standard error), on a real
// pseudo-terminal in raw mode, so that the bytes read back are those written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "console/screen.h"

namespace {

// The next `count` bytes the terminal received (fewer if they do not come within 5 s);
// anything written beyond what a step expects shows in the next step's bytes.
std::string Received(int master, std::size_t count) {
    std::string got;
    char buffer[512];
    pollfd p{master, POLLIN, 0};
    while (got.size() < count && poll(&p, 1, 5000) > 0) {
        const ssize_t n = read(master, buffer, std::min(sizeof buffer, count - got.size()));
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

void ExpectReceived(int master, const std::string& bytes) {
    EXPECT_EQ(Received(master, bytes.size()), bytes);
}

TEST(ScreenYield, ARunningRowIsBlankedAndAnOpenRowEnded) {
    int master = -1;
    int slave = -1;
    winsize size{};
    size.ws_row = 20;
    size.ws_col = 60;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    termios mode{};
    ASSERT_EQ(tcgetattr(slave, &mode), 0);
    cfmakeraw(&mode);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &mode), 0);
    OpenConsoleOnDescriptor(slave);
    ASSERT_TRUE(ConsoleIsTerminal());

    // A running count row: blanked, so that the line starts at column 0 and the next row
    // is drawn anew below it.
    std::string row;
    ASSERT_TRUE(ShapeTransientRow("\r     4096 bytes encrypted. ", false, row));
    ASSERT_EQ(ScreenWrite(row), 0);
    EXPECT_EQ(ScreenYieldRow(slave), 0);
    ExpectReceived(master, "\r     4096 bytes encrypted. \r" + std::string(27, ' ') + "\r");
    EXPECT_EQ(ScreenColumn(), 0u);
    ASSERT_TRUE(ShapeTransientRow("\r     8192 bytes encrypted. ", false, row));  // at once
    EXPECT_EQ(row, "\r     8192 bytes encrypted. ");
    ASSERT_TRUE(ShapeTransientRow("\r     8192 bytes encrypted.  ", true, row));
    ASSERT_EQ(ScreenWrite(row + "\r\n"), 0);
    ASSERT_EQ(ScreenFlush(), 0);
    ExpectReceived(master, "\r     8192 bytes encrypted.  \r\n");

    // A question waiting behind its prompt: the row is ended; at a row's start nothing.
    ASSERT_EQ(ScreenWrite("Replace it?  "), 0);
    EXPECT_EQ(ScreenYieldRow(slave), 0);
    EXPECT_EQ(ScreenYieldRow(slave), 0);
    ExpectReceived(master, "Replace it?  \r\n");

    // A line that goes elsewhere leaves the row as it is; what was pending goes out first.
    const int elsewhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(elsewhere, 0);
    ASSERT_EQ(ScreenWrite("Encrypting a.txt"), 0);
    EXPECT_EQ(ScreenYieldRow(elsewhere), 0);
    EXPECT_EQ(ScreenColumn(), 16u);
    ASSERT_EQ(ScreenWrite("\r\n"), 0);
    ASSERT_EQ(ScreenFlush(), 0);
    ExpectReceived(master, "Encrypting a.txt\r\n");
    close(elsewhere);
    close(slave);
    close(master);
}

}  // namespace
