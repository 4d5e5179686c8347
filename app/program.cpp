#include "app/program.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/check_run.h"
#include "app/command_line.h"
#include "app/info_options.h"
#include "app/options.h"
#include "cipher/engine.h"
#include "console/breaks.h"
#include "console/console.h"
#include "console/error_lines.h"
#include "console/run_end.h"
#include "console/terminal.h"
#include "journal/journal.h"
#include "ledger/ledger.h"
#include "pipeline/buffers.h"
#include "pipeline/file_alone.h"
#include "pipeline/file_set.h"
#include "platform/place_codes.h"
#include "state/settings.h"
#include "ui/dialogue.h"
#include "ui/title_box.h"

namespace {

void RegisterRunSecrets() {
    RegisterSecretOrFail(g_run.key.data(), g_run.key.size());
    RegisterSecretOrFail(g_run.initVector.data(), g_run.initVector.size());
    RegisterFileInHand();
}

// The dialogue needs a terminal to talk to; without one nothing is touched.
[[noreturn]] void NoTerminal(int err) {
    NoteUnusedArguments(g_run.arguments);
    WriteErrorLine(std::string("tolvanex: the dialogue needs a terminal (/dev/tty: ") + std::strerror(err) +
                   "); give four or more arguments to run without questions");
    std::_Exit(1);
}

void OpenDialogueConsole() {
    if (OpenTerminal() < 0) NoTerminal(errno);
    if (!EnterRawMode()) NoTerminal(errno);
    OpenConsoleOnDescriptor(TerminalFd());
}

}  // namespace

void StartRun() {
    if (!g_run.options.quiet) {
        ClearScreen(false);
        ShowTitleBox();
    }
    // Out before any file is read or written: a console that cannot be written ends the run
    // here, with the report and no file touched.
    ConsoleFlush();
    g_run.fileSpecs.clear();
    for (std::size_t i = 0; i < 16; ++i) g_run.initVector[i] = kDefaultInitVector[i];
    g_run.filesFound = false;
    if (g_run.commandLineMode) {
        RunCommandLine();
    } else {
        RunDialogue();
    }
}

int RunProgram(int argc, char** argv) {
    ParsedArguments parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.infoOption.empty()) return AnswerInfoOption(parsed.infoOption);
    g_run.arguments = std::move(parsed.operands);
    if (g_run.options.check) {
        InstallBreakHandlers();
        RegisterRunSecrets();
        for (std::size_t i = 0; i < 16; ++i) g_run.initVector[i] = kDefaultInitVector[i];
        RunCheck();
    }
    g_run.commandLineMode = g_run.arguments.size() > 3;
    g_run.cipherPath = BestCipherPath();
    InstallBreakHandlers();
    RegisterRunSecrets();
    if (g_run.commandLineMode) {
        OpenConsoleOnStdout();
    } else {
        OpenDialogueConsole();
    }
    // A dry run says so at every end, whatever ends it.
    if (g_run.options.dryRun) SetClosingLine("Dry run: nothing was written.");
    StartRun();
    // The keys are final here; from now on the data pass and the journal encrypt with them.
    PrepareRunTables(place::kInternalKeyMemory);
    StartJournal();
    StartLedger(g_run.options.dryRun ? LedgerUse::DryRun : LedgerUse::Run);
    ProcessFileSpecs(g_run.fileSpecs);
    if (!g_run.filesFound) ConsoleWriteLine("No matching files found.");
    // The chunks are done with: their memory goes back before the ledger may compact.
    ReleaseChunkBuffers(0);
    EndLedger();
    EndJournal();
    ConsoleWriteLine("Done.");
    ConsoleFlush();
    RemoveJournalAtEnd();
    StopRun(0);
}
