#include "ui/help_text.h"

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

std::string UsageLines() {
    std::string text;
    for (const char* line : kHelpLines) {
        text += line;
        text += '\n';
    }
    return text;
}
