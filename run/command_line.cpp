#include <climits>
#include <string>

#include "keys/external_key_file.h"
#include "keys/internal_key_file.h"
#include "keys/vector_notice.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "run/command_line.h"
#include "run/settings.h"

bool IsNoName(const std::string& name) {
    return name.size() == 2 && (name[0] == 'N' || name[0] == 'n') && (name[1] == 'O' || name[1] == 'o');
}

void RunCommandLine() {
    for (std::size_t i = 4; i <= g_run.arguments.size(); ++i) {
        // A cut name could select another file; a name the system cannot take is refused.
        if (Argument(i).size() >= PATH_MAX) ReportRunError(3, place::kNameTooLong, "file specification", ENAMETOOLONG);
    }
    // The name stays as typed: on a case-sensitive file system another case is another file.
    g_run.internalKeyFileName = IsNoName(Argument(2)) ? std::string("NO") : Argument(2);
    bool loaded = false;
    if (g_run.internalKeyFileName != "NO") {
        int openError = 0;
        switch (LoadInternalKeys(g_run.internalKeyFileName, &openError)) {
            case LoadResult::Loaded:
                ConsoleWrite("Internal keys read in from ");
                ConsoleWriteLine(g_run.internalKeyFileName);
                WarnIfKeyFileVectorIsUnused(Argument(1), g_run.initVector);
                loaded = true;
                break;
            case LoadResult::CannotRead:
                ConsoleWrite(g_run.internalKeyFileName);
                ConsoleWriteLine(" is not a valid internal key file name.");
                StopRun(0);
            case LoadResult::CannotOpen:
                // Only a name where nothing stands yet gets a new file; nothing is replaced.
                RefuseTakenInternalKeyName(g_run.internalKeyFileName, openError);
                break;
        }
    }
    if (!loaded) {
        g_run.keyFileName = Argument(1);
        ReadExternalKeyFile(g_run.keyFileName, g_run.internalKeyFileName);
    }
    g_run.directionArgument = Argument(3);
    g_run.decrypting = !g_run.directionArgument.empty() &&
                       (g_run.directionArgument[0] == 'D' || g_run.directionArgument[0] == 'd');
    g_run.fileSpecs.assign(g_run.arguments.begin() + 3, g_run.arguments.end());
}
