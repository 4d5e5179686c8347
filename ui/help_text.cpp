/*
 * Keeps the usage text as an array of lines and joins it into strings for plain output. The
 * dialogue's help screen reads the array itself, to break lines anew on a narrow screen; HelpText
 * builds on UsageLines, so an edit to the array reaches all three.
 */
#include "ui/help_text.h"

// Leading blanks steer the narrow-screen wrapping: two join a line to the entry above, so "
// keyfile is" starts an entry and "  numbers 16" continues it. With fewer strings than
// kHelpLineCount the rest would be null pointers, which the loops over the array would read as
// text.
const char* const kHelpLines[kHelpLineCount] = {
    "Optional command line syntax:",
    "TOLVANEX keyfile intkeyfile|NO E|D filespec [filespec] [filespec]",
    " keyfile is the name of an ASCII text file that contains the key as a list of",
    "  numbers 16 numbers between 0 and 255 ($FF) and the initialization vector as",
    "  16 more numbers, all separated by spaces.",
    " intkeyfile is a file to store the internal keys.  If this file exists, then",
    "  the key in it will be used, thus saving the few minutes it takes",
    "  to generate internal keys from an external key.  If the file does not exist,",
    "  it will be created unless NO is specified.",
    " E is to encrypt, D is to decrypt.",
    " filespec is a file specification that may include drive, path, & wildcards.",
};

namespace {

// The options, which come before the key file; the dialogue's help screen keeps to the usage.
constexpr const char* kOptionLines[] = {
    "Options, before the key file:",
    " -q, --quiet      with four or more arguments, shows only skipped files, errors",
    "                  and the last line",
    " -n, --dry-run    prints what the run would do and writes nothing",
    " -r, --recursive  walks named folders",
    " --again          does once more what an earlier run's record would refuse",
    " --check [--key FILE] [--internal-key FILE] filespec [filespec] ...",
    "                  tells for each file what tolvanex made of it, writing nothing",
    " --               ends the options: a key file named -k is then -- -k",
    " -h, --help       shows this text",
    " -V, --version    shows the version",
};

}  // namespace

std::string UsageLines() {
    std::string text;
    for (const char* line : kHelpLines) {
        text += line;
        text += '\n';
    }
    return text;
}

std::string HelpText() {
    // UsageLines already ends its last line, so this one line feed makes the blank line before the
    // options.
    std::string text = UsageLines() + "\n";
    for (const char* line : kOptionLines) {
        text += line;
        text += '\n';
    }
    return text;
}
