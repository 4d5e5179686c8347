/*
 * Carries one run from its arguments to its exit, with all state shared through g_run. RunProgram
 * sets up signals, secrets and console, StartRun resets the settings and has the arguments read,
 * and then the file specs are processed in order.
 */
#include "run/program.h"

#include <csignal>
#include <cstdio>
#include <string>

#include "cipher/engine.h"
#include "platform/breaks.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "run/command_line.h"
#include "run/file_set.h"
#include "run/info_options.h"
#include "run/settings.h"

// "TOLVANEX DEFAULT" read from byte 15 down to byte 0, the order in which vectors are given.
const unsigned char kDefaultInitVector[16] = {'T', 'L', 'U', 'A', 'F', 'E', 'D', ' ',
                                              'X', 'E', 'N', 'A', 'V', 'L', 'O', 'T'};

namespace {

// Registers the buffers by address and size, before StartRun puts the first vector into one of
// them.
void RegisterRunSecrets() {
    RegisterSecret(g_run.key.data(), g_run.key.size());
    RegisterSecret(g_run.initVector.data(), g_run.initVector.size());
    RegisterSecret(g_run.feedback.data(), g_run.feedback.size());
    RegisterSecret(g_run.inputBlock.data(), g_run.inputBlock.size());
    RegisterSecret(g_run.outputBlock.data(), g_run.outputBlock.size());
}

[[noreturn]] void NoDialogue() {
    std::fputs("tolvanex: the interactive dialogue is not available in this build; "
               "give four or more arguments\n", stderr);
    // _Exit runs no exit handlers or static destructors; the message is out already because stderr
    // is unbuffered.
    std::_Exit(2);
}

}  // namespace

void StartRun() {
    ClearScreen(false);
    ShowTitleBox();
    g_run.fileSpecs.clear();
    // Set before RunCommandLine, so the default vector is in place while the arguments are read.
    for (std::size_t i = 0; i < 16; ++i) g_run.initVector[i] = kDefaultInitVector[i];
    g_run.filesFound = false;
    // The program name is not counted: three arguments still end in NoDialogue, four go on.
    if (g_run.arguments.size() > 3) {
        RunCommandLine();
    } else {
        NoDialogue();
    }
}

int RunProgram(int argc, char** argv) {
    if (argc == 2 && IsInfoOption(argv[1])) return AnswerInfoOption(argv[1]);
    g_run.arguments.assign(argv + 1, argv + argc);
    g_run.cipherPath = BestCipherPath();
    // A closed pipe on the console is reported as a failed write, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    InstallBreakHandlers();
    RegisterRunSecrets();
    OpenConsoleOnStdout();
    StartRun();
    for (const std::string& spec : g_run.fileSpecs) ProcessFileSpec(spec);
    if (!g_run.filesFound) ConsoleWriteLine("No matching files found.");
    ConsoleWriteLine("Done.");
    StopRun(0);
}
