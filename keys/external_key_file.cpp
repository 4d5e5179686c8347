#include "keys/external_key_file.h"

#include <cstring>

#include "console/console.h"
#include "console/run_end.h"
#include "keys/generate_internal_keys.h"
#include "keys/key_file_parse.h"
#include "keys/key_text.h"
#include "platform/errors.h"
#include "platform/place_codes.h"
#include "platform/secrets.h"
#include "state/run_notes.h"
#include "state/settings.h"

namespace {

// A key file that does not give a whole key: the run stops without touching a data file,
// and its status says that it did not do what it was asked.
[[noreturn]] void StopWithLine(const std::string& line, const std::string& reason) {
    CloseFile(g_run.keyFile);
    NoteShortfall(reason);
    ConsoleWriteLine(line);
    StopRun(0);
}

// The name as a shell word that chmod takes as a file: quoted where the shell would split
// or expand it, and kept from reading as an option.
std::string ShellWord(const std::string& name) {
    bool plain = !name.empty();
    for (const char c : name) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '.' || c == '_' || c == '-' || c == '/' || c == '+' || c == ',';
        plain = plain && safe;
    }
    std::string word = !name.empty() && name.front() == '-' ? "./" : "";
    if (plain) return word + name;
    word += '\'';
    for (const char c : name) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + '\'';
}

// A key that others can read is a key that others have.
void WarnOfLooseAccess(const std::string& keyFileName, const OpenFile& file) {
    const int access = AccessBeyondOwner(file);
    if (access == 0) return;
    const char* what = access == (kReadableByOthers | kWritableByOthers) ? "readable and writable"
                       : access == kReadableByOthers                     ? "readable"
                                                                         : "writable";
    NoteWarning(keyFileName + " is " + what + " by others; chmod 600 " + ShellWord(keyFileName));
}

}  // namespace

void ReadExternalKeyFile(const std::string& keyFileName, const std::string& internalKeyFileName,
                         SaveRule rule) {
    OpenFile& file = g_run.keyFile;
    if (const int err = OpenTextFile(keyFileName, file); err != 0) {
        ConsoleWrite("I can't find key file ");
        ConsoleWriteLine(keyFileName);
        NoteShortfall((keyFileName.empty() ? std::string("standard input") : keyFileName) + ": " +
                      OpenFailureReason(keyFileName, err));
        StopRun(0);
    }
    ProtectKeyFile(file);
    WarnOfLooseAccess(keyFileName, file);
    // A pipe is read to its end first: one that gives more than a key file may hold is
    // refused, not cut. Other files are read as the numbers are taken.
    TextStream stream;
    KeyText piped;
    if (IsPipe(file)) {
        piped = ReadKeyText(file);
        if (piped.overLimit) {
            ReleaseKeyText(piped);
            CloseFile(file);
            ConsoleWrite("I can't find key file ");
            ConsoleWriteLine(keyFileName);
            NoteShortfall(keyFileName + ": " + PipeOverLimitReason());
            StopRun(0);
        }
        stream = MemoryTextStream(piped.data, piped.size);
    } else {
        AttachTextStream(stream, file.fd);
    }
    ExternalKeyParse parse = ParseExternalKeyText(stream, g_run.initVector);
    WipeMemory(stream.buffer.data(), stream.buffer.size());
    ReleaseKeyText(piped);
    const std::string n = std::to_string(parse.index);
    switch (parse.outcome) {
        case KeyParseOutcome::NotEnoughNumbers:
            StopWithLine("There are not enough numbers in the key file " + keyFileName,
                         "key file " + keyFileName + ": fewer than 16 key numbers");
        case KeyParseOutcome::KeyByteOutOfRange:
            StopWithLine("Error reading in key byte " + n + " from " + keyFileName + " (0 is LSB at right)",
                         "key file " + keyFileName + ": key byte " + n + " is not between 0 and 255");
        case KeyParseOutcome::VectorOutOfRange:
            StopWithLine("Error reading in initialization vector component " + n + " from " + keyFileName,
                         "key file " + keyFileName + ": initialization vector component " + n +
                             " is not between 0 and 255");
        case KeyParseOutcome::Malformed:
            ReportRunError(106, place::kKeyNumber, keyFileName + ": malformed number");
        case KeyParseOutcome::Complete: break;
    }
    // Each component the text gave no number for, with the value it takes.
    for (std::size_t i = 0; i < parse.defaultCount; ++i) {
        ConsoleWriteLine("Initialization vector component " + std::to_string(parse.defaults[i].component) +
                         " defaulting to " + std::to_string(parse.defaults[i].value));
    }
    g_run.key = parse.key;
    g_run.initVector = parse.initVector;
    WipeMemory(&parse, sizeof parse);
    if (const int err = CloseFile(file); err != 0)
        ReportSystemError(err, IoKind::Other, place::kKeyFileClose, keyFileName);
    WriteRunNote("Generating internal keys.");
    GenerateInternalKeys(g_run.key);
    if (internalKeyFileName == "NO") return;
    SaveInternalKeys(internalKeyFileName, rule);
    // A run that loads the internal key file uses the default vector: files encrypted with
    // this one would start garbled.
    if (!IsDefaultVector(g_run.initVector)) {
        const std::string source = keyFileName.empty() ? std::string("standard input") : keyFileName;
        NoteWarning("the initialization vector of " + source + " is not saved in " + internalKeyFileName +
                    "; decrypt with " + source + " and internal key file NO, as a run that loads " +
                    internalKeyFileName + " uses the default vector");
    }
}
