#include "app/info_options.h"

#include <string>

#include "console/plain_output.h"
#include "ui/help_text.h"

int AnswerInfoOption(std::string_view argument) {
    // Ordinary standard output read by scripts and pagers: plain LF line ends.
    std::string text;
    if (argument == "--version" || argument == "-V") {
        text = "tolvanex " TOLVANEX_VERSION "\n";
    } else {
        text = HelpText();
    }
    return WritePlainOutput(text) ? 0 : 1;
}
