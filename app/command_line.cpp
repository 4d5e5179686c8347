#include <climits>
#include <string>

#include "app/command_line.h"
#include "console/console.h"
#include "console/plain_output.h"
#include "console/run_end.h"
#include "keys/external_key_file.h"
#include "keys/internal_key_file.h"
#include "keys/vector_notice.h"
#include "platform/place_codes.h"
#include "state/run_notes.h"
#include "state/settings.h"
#include "ui/help_text.h"

namespace {

// A direction that starts with neither E nor D is most often an argument list shifted by a
// forgotten internal key file name ("key.txt D a.txt b.txt"): taken as it stands, the run
// would create a key file named D and encrypt the wrong files. Refused before anything is
// read, created or written.
void RefuseUnknownDirection() {
    const std::string& direction = Argument(3);
    const char first = direction.empty() ? '\0' : direction[0];
    if (first == 'E' || first == 'e' || first == 'D' || first == 'd') return;
    NoteShortfall("the direction \"" + direction + "\" is neither E (encrypt) nor D (decrypt)");
    WritePlainError(UsageLines());
    StopRun(0);
}

}  // namespace

bool IsNoName(const std::string& name) {
    return name.size() == 2 && (name[0] == 'N' || name[0] == 'n') && (name[1] == 'O' || name[1] == 'o');
}

void RunCommandLine() {
    RefuseUnknownDirection();
    for (std::size_t i = 4; i <= g_run.arguments.size(); ++i) {
        // A cut name could select another file; a name the system cannot take is refused.
        if (Argument(i).size() >= PATH_MAX)
            ReportRunError(3, place::kNameTooLong, "file specification", ENAMETOOLONG);
    }
    // The name stays as typed: on a case-sensitive file system another case is another file.
    g_run.internalKeyFileName = IsNoName(Argument(2)) ? std::string("NO") : Argument(2);
    bool loaded = false;
    if (g_run.internalKeyFileName != "NO") {
        int openError = 0;
        switch (LoadInternalKeys(g_run.internalKeyFileName, &openError)) {
            case LoadResult::Loaded:
                WriteRunNote("Internal keys read in from " + g_run.internalKeyFileName);
                WarnOfKeyFileBeside(Argument(1), g_run.internalKeyFileName, g_run.initVector);
                loaded = true;
                break;
            case LoadResult::CannotRead: StopOnInvalidInternalKeyFile(g_run.internalKeyFileName);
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
    // Both key files stay out of the data pass, also the one this run did not need to read.
    ProtectKeyFileByName(Argument(1));
    if (g_run.internalKeyFileName != "NO") ProtectKeyFileByName(g_run.internalKeyFileName);
    g_run.directionArgument = Argument(3);
    g_run.decrypting = g_run.directionArgument[0] == 'D' || g_run.directionArgument[0] == 'd';
    g_run.fileSpecs.assign(g_run.arguments.begin() + 3, g_run.arguments.end());
}
