/*
 * Reports what the ledger knows of the files the specs match. RunCheck loads the keys, starts the
 * ledger, then passes one text buffer through CheckSpec for spec after spec. CheckSpec opens each
 * found file, makes its tag, asks the ledger and appends a line. Failures are told through
 * NoteShortfall, and one false result is enough to make the final status a failing one.
 */
#include "app/check_run.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "console/plain_output.h"
#include "console/run_end.h"
#include "console/screen.h"
#include "files/file_length.h"
#include "files/search.h"
#include "keys/external_key_file.h"
#include "keys/internal_key_file.h"
#include "ledger/ledger.h"
#include "pipeline/file_set.h"
#include "state/settings.h"

namespace {

const char* KnownText(LedgerKnown known) {
    switch (known) {
        case LedgerKnown::EncryptedThese: return "encrypted with these keys";
        case LedgerKnown::EncryptedOther: return "encrypted with other keys";
        case LedgerKnown::Encrypted: return "encrypted";
        case LedgerKnown::Decrypted: return "decrypted";
        case LedgerKnown::NotKnown: break;
    }
    return "not known";
}

// Loads the keys given, if any. True when there are keys to compare with.
bool LoadCheckKeys() {
    const RunOptions& o = g_run.options;
    // When both key files are named, the internal one wins and the other is not read.
    if (!o.checkInternalKeyFile.empty()) {
        if (const int err = ReadInternalKeysOnly(o.checkInternalKeyFile); err != 0) {
            NoteShortfall(o.checkInternalKeyFile + ": not a valid internal key file (" +
                          (err == EIO ? std::string("40960 bytes could not be read") : std::strerror(err)) +
                          ")");
            StopRun(0);
        }
        return true;
    }
    if (!o.checkKeyFile.empty()) {
        ReadExternalKeyFile(o.checkKeyFile, "NO");
        return true;
    }
    return false;
}

// Looks up the files `spec` matches, adding their lines to `out`. False when any is not
// known (or none matches, or one cannot be read).
bool CheckSpec(const std::string& spec, std::string& out) {
    DirectorySearch search;
    std::string name;
    // An empty spec stops at the first test, so StartSearch never gets it; it ends in the no-match
    // line below.
    if (spec.empty() || !StartSearch(search, spec, name)) {
        if (!spec.empty() && search.namedKind != EntryKind::Missing) {
            NoteShortfall("skipped " + spec + ": " + NotRegularReason(search.namedKind));
        } else {
            NoteShortfall("no file matches \"" + spec + "\"");
        }
        return false;
    }
    const std::string prefix = SplitDirectoryPrefix(spec);
    bool known = true;
    do {
        const std::string path = prefix + name;
        OpenFile file;
        if (const int err = OpenFoundFileToRead(search, name, file); err != 0) {
            NoteShortfall(path + ": " + std::strerror(err));
            known = false;
            // Goes to the ContinueSearch test, not past it: an unreadable file loses its own
            // output line and the search moves on to the next name.
            continue;
        }
        LedgerKnown as = LedgerKnown::NotKnown;
        LedgerBytes tag;
        const std::int64_t length = OpenFileLength(file);
        // The sign is tested before the cast, which would turn -1 into 2^64 - 1. A file without a
        // length or tag stays NotKnown and still gets its line.
        if (length >= 0 && LedgerTagOfFile(file, static_cast<std::uint64_t>(length), tag))
            as = LedgerKnownAs(tag);
        CloseFile(file);
        if (as == LedgerKnown::NotKnown) known = false;
        out += path + ": " + KnownText(as) + "\n";
        // Keeps the buffer near 64 KiB however many files match: with 40-byte lines it is written
        // after the 1639th, at 65560 bytes.
        if (out.size() >= (std::size_t{1} << 16)) {
            if (!WritePlainOutput(out)) StopRun(kStatusShortfall);
            out.clear();
        }
    } while (ContinueSearch(search, name));
    EndSearch(search);
    return known;
}

}  // namespace

void RunCheck() {
    // The keys' lines and reports go to standard error: standard output has the files' lines.
    OpenConsoleOnDescriptor(STDERR_FILENO);
    StartLedger(LedgerUse::Check, LoadCheckKeys());
    bool allKnown = true;
    std::string out;
    for (const std::string& spec : g_run.arguments) {
        // The call comes first, whatever allKnown holds, so one failed spec does not keep the
        // later ones from being looked up.
        if (!CheckSpec(spec, out)) allKnown = false;
    }
    if (!out.empty() && !WritePlainOutput(out)) StopRun(kStatusShortfall);
    StopRun(allKnown ? 0 : kStatusShortfall);
}
