#include "ui/dialogue.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/plain_output.h"
#include "console/run_end.h"
#include "files/key_file_save.h"
#include "keys/external_key_file.h"
#include "keys/generate_internal_keys.h"
#include "keys/internal_key_file.h"
#include "platform/secrets.h"
#include "state/settings.h"
#include "ui/help_text.h"
#include "ui/keyboard_input.h"
#include "ui/screen_pager.h"
#include "ui/text_wrap.h"

namespace {

constexpr int kEscape = 27;
constexpr std::size_t kNameCapacity = 255;
constexpr std::size_t kMaxSpecs = 16;
// The number arrow, code page 437's 0x10.
constexpr unsigned char kArrow = 0x10;
// The answers of a question put as yes or no: ESC leaves it as the question says.
constexpr std::string_view kYesNoEscape = "YN\x1b";

int UpperCase(int key) { return key >= 'a' && key <= 'z' ? key - 'a' + 'A' : key; }

void Line(const char* text) { ConsoleWriteLine(text); }
// The lines of one paragraph, broken anew where the screen is narrower than they are.
void Paragraph(std::initializer_list<std::string_view> lines) { ConsoleWriteParagraph(lines); }
void BlankLine() { ConsoleEndLine(); }
void Prompt(const char* text) { ConsoleWrite(text); }

// The answer to a question that names its answers: the first key that, upper-cased, is one
// of `answers` (ESC among them where the question honours it). Every other key, one without
// a character code included, answers nothing: the bell rings and the next key is read.
int ReadNamedAnswer(std::string_view answers) {
    for (;;) {
        const int key = UpperCase(ReadAnswerKey());
        if (key == 0) {
            ReadAnswerKey();  // its second code, no answer either
        } else if (key < 128 && answers.find(static_cast<char>(key)) != std::string_view::npos) {
            return key;
        }
        ConsoleWriteRaw("\a");
    }
}

// Ends the run at a question that ESC ends: the row of the prompt is ended first, so that
// the shell's prompt starts on a line of its own.
[[noreturn]] void EndAtQuestion() {
    ConsoleEndLine();
    StopRun(0);
}

// The usage text as it is where the screen is wide enough. On a narrower screen each entry
// (a line and the lines indented by two blanks below it) is joined and broken anew at
// blanks, its further lines indented by two blanks as the text's own are. A screen too
// short for it below the title box gets it in pages.
void ShowHelpScreen() {
    const auto width = static_cast<std::size_t>(ConsoleColumns());
    bool fits = true;
    for (const char* text : kHelpLines) fits = fits && std::string_view(text).size() <= width;
    std::string entry;
    for (std::size_t i = 0; i < kHelpLineCount; ++i) {
        const std::string_view text = kHelpLines[i];
        if (fits) {
            WriteScreenLine(text);
            continue;
        }
        if (!entry.empty()) entry += ' ';
        entry += entry.empty() ? text : text.substr(text.find_first_not_of(' '));
        const bool continued =
            i + 1 < kHelpLineCount && std::string_view(kHelpLines[i + 1]).starts_with("  ");
        if (continued) continue;
        for (const std::string& line : WrapText(entry, width, 2)) WriteScreenLine(line);
        entry.clear();
    }
    Prompt("Press a key to continue . . .");
    if (ReadAnswerKey() == 0) ReadAnswerKey();
    ClearScreen(false);
}

void AskDirection() {
    Paragraph({"This program encrypts and decrypts in place.  In other words, the plain text",
               "will be overwritten with the cipher text, or vise versa.  If you do not want",
               "to do this, exit this program by pressing the ESC key and use the DOS copy",
               "command to make a copy of the input file before running this program again,",
               "and run this program on the copy."});
    BlankLine();
    Prompt("Do you want to Encrypt or Decrypt (E, D, or ESC)?  ");
    const int key = ReadNamedAnswer("ED\x1b");
    if (key == kEscape) EndAtQuestion();
    g_run.decrypting = key == 'D';
    Line(g_run.decrypting ? "Decrypt" : "Encrypt");
    BlankLine();
    Paragraph({"If you would like to encrypt more than one file with the same key and",
               "initialization vector, you may include the wild card characters * and ? in",
               "the file name(s).  * matches any number of characters, and ? matches any",
               "one character in the file name."});
    BlankLine();
    Line("Please enter up to 16 file specifications.  Press enter when you are done.");
    BlankLine();
}

void AskFileSpecs() {
    // A typed file spec is kept whole: a cut name could select another file.
    while (g_run.fileSpecs.size() < kMaxSpecs) {
        Prompt(g_run.decrypting ? "File(s) to decrypt?  " : "File(s) to encrypt?  ");
        std::string spec = ReadStreamLine(kNameCapacity);
        if (spec.empty()) break;
        g_run.fileSpecs.push_back(std::move(spec));
    }
    BlankLine();
}

int AskKeySource() {
    Paragraph({"You may enter the key interactively, specify a key file with an ASCII",
               "key and initialization vector in it, or specify a key file with internal",
               "keys in it generated on a previous run of TOLVANEX."});
    BlankLine();
    Line("Do you want to:");
    Line(" 1.  Type the key");
    Line(" 2.  use an External key file, or");
    Prompt(" 3.  use an Internal key file?  ");
    const int key = ReadNamedAnswer("123EI\x1b");
    if (key == kEscape) EndAtQuestion();
    ConsoleWriteLine(std::string(1, static_cast<char>(key)));
    BlankLine();
    return key;
}

// `text` without the blanks at its start and end.
std::string TrimBlanks(const std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Asks until a name is typed.
std::string AskNameUntilGiven(const char* prompt, std::string name) {
    while (name.empty()) {
        Prompt(prompt);
        name = ReadStreamLine(kNameCapacity);
    }
    return name;
}

// Asks until a name is typed under which the internal keys may be saved, and says in
// `rule` whether a file there may be replaced: only when the user answers Y to the
// question, and never the external key file of this run (`externalKeyFile`, or null) or a
// name that is no writable regular file, for which the name is asked again.
std::string AskSaveName(const char* prompt, std::string name, const std::string* externalKeyFile,
                        SaveRule& rule) {
    for (;; name.clear()) {
        name = AskNameUntilGiven(prompt, std::move(name));
        rule = SaveRule::NewFileOnly;
        // No file is written for these: the empty name is standard output, and "NO" for the
        // external key file's reader means no internal key file at all.
        if (name.empty() || (externalKeyFile != nullptr && name == "NO")) return name;
        const NameInfo at = LookAtName(name);
        if (!at.exists) return name;
        ConsoleWrite(name);
        if (externalKeyFile != nullptr && at.regular) {
            const NameInfo key = LookAtName(*externalKeyFile);
            if (key.exists && key.device == at.device && key.inode == at.inode) {
                Line(" is the external key file; it cannot be replaced.");
                continue;
            }
        }
        if (!at.regular || !at.ownerMayWrite) {
            Line(" cannot be replaced.");
            continue;
        }
        Prompt(" exists.  Replace it?  ");
        if (ReadNamedAnswer(kYesNoEscape) == 'Y') {
            Line("Yes.");
            rule = SaveRule::MayReplace;
            return name;
        }
        Line("No.");
    }
}

void UseExternalKeyFile() {
    // An empty name would read the key from standard input, which is this terminal in raw mode.
    g_run.keyFileName = AskNameUntilGiven("Name of external key file with ASCII key?  ", "");
    Paragraph({"You may generate an internal binary key file to save time later.  It must be",
               "protected like the external key file, as they are two different forms of the",
               "same key, and either may be used to unlock the data."});
    BlankLine();
    Prompt("Do you want to create an internal key file?  ");
    const int key = ReadNamedAnswer(kYesNoEscape);
    if (key == kEscape) EndAtQuestion();
    SaveRule rule = SaveRule::NewFileOnly;
    if (key == 'N') {
        Line("No.");
        g_run.internalKeyFileName = "NO";
    } else {
        Line("Yes.");
        g_run.internalKeyFileName = AskSaveName("Internal key file name?  ", "", &g_run.keyFileName, rule);
    }
    ReadExternalKeyFile(g_run.keyFileName, g_run.internalKeyFileName, rule);
}

void UseInternalKeyFile() {
    BlankLine();
    // An empty name would load the keys from standard input, which is this terminal.
    g_run.internalKeyFileName = AskNameUntilGiven("Internal key file name?  ", "");
    BlankLine();
    const std::string& name = g_run.internalKeyFileName;
    switch (LoadInternalKeys(name)) {
        case LoadResult::CannotOpen:
            NoteShortfall("internal key file " + name + " cannot be opened");
            ConsoleWrite("I can't find ");
            ConsoleWriteLine(name);
            StopRun(0);
        case LoadResult::CannotRead: StopOnInvalidInternalKeyFile(name);
        case LoadResult::Loaded:
            ConsoleWrite("Internal keys read in from ");
            ConsoleWriteLine(name);
            return;
    }
}

// What is said around one entry of 16 numbers that is typed twice when encrypting.
struct NumberEntry {
    const char* again;   // asks for the copy
    const char* differ;  // says that the two differ and asks for the entry anew
    bool key;            // the key: wiped from the screen and its scrollback once typed
};

constexpr NumberEntry kKeyEntry{"Please enter the key again to confirm it.",
                                "The two keys differ.  Please enter the key again.", true};
constexpr NumberEntry kVectorEntry{"Please enter the initialization vector again to confirm it.",
                                   "The two vectors differ.  Please enter the initialization vector again.",
                                   false};

// The copy typed to confirm an entry: key material, wiped once compared and at every end.
std::array<std::uint8_t, 16> g_copy{};

// Sixteen numbers behind the arrow, the first into byte 15; each keeps its low 8 bits. A key
// is wiped from the screen and the scrollback once its numbers are read, and by every end of
// the run while they are typed.
void ReadSixteenNumbers(std::array<std::uint8_t, 16>& bytes, bool key) {
    if (key) MarkKeyOnScreen(true);
    ConsoleWriteRaw(ConsoleGlyph(kArrow));
    for (int n = 15; n >= 0; --n)
        bytes[static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(ReadStreamNumber());
    if (key) ClearScreen(true);
}

bool SameBytes(const std::array<std::uint8_t, 16>& a, const std::array<std::uint8_t, 16>& b) {
    unsigned differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned>(a[i] ^ b[i]);
    return differ == 0;
}

// Reads an entry into `bytes`. When encrypting, a typo would make the data unrecoverable,
// so a copy is typed behind a second arrow, on lines of its own, and compared: while the two
// differ, says so and reads both anew. What followed the entry's last number on its line
// stays in the stream; what followed the copy's is dropped.
void ReadConfirmedNumbers(std::array<std::uint8_t, 16>& bytes, const NumberEntry& entry) {
    static bool registered = false;
    if (!registered) RegisterSecretOrFail(g_copy.data(), g_copy.size());
    registered = true;
    for (;;) {
        ReadSixteenNumbers(bytes, entry.key);
        if (g_run.decrypting) return;
        Line(entry.again);
        SetLineRestAside();
        ReadSixteenNumbers(g_copy, entry.key);
        const bool same = SameBytes(bytes, g_copy);
        WipeMemory(g_copy.data(), g_copy.size());
        PutLineRestBack(same);
        if (same) return;
        Line(entry.differ);
    }
}

void TypeKeyAndVector() {
    Paragraph({"Please enter the key to use as 16 numbers between 0 and 255, with spaces in",
               "between them.  If you prefer, you may use hexadecimal numbers between $0 and",
               "$FF if you preface the numbers with a dollar sign."});
    ReadConfirmedNumbers(g_run.key, kKeyEntry);

    Prompt("Do you want to enter an initialization vector?  ");
    if (ReadNamedAnswer(kYesNoEscape) == 'Y') {
        Line("Yes.");
        BlankLine();
        Line("Please enter your initialization vector in the same format as the key.");
        ReadConfirmedNumbers(g_run.initVector, kVectorEntry);
        BlankLine();
    } else {
        Line("No.");
        Line("Using default initialization vector:");
        for (int n = 15; n >= 0; --n) {
            ConsoleWrite(std::to_string(g_run.initVector[static_cast<std::size_t>(n)]));
            ConsoleWrite(" ");
        }
        ConsoleEndLine();
        BlankLine();
    }
}

void OfferInternalKeyFile() {
    Prompt("Do you want to generate an internal key file to save time next time?  ");
    const int key = ReadNamedAnswer(kYesNoEscape);
    if (key == kEscape) EndAtQuestion();
    if (key == 'N') {
        Line("No.");
        Line("Generating internal keys . . .");
        GenerateInternalKeys(g_run.key);
        return;
    }
    Line("Yes.");
    BlankLine();
    // What is left of the line of the last number, normally only its line end; the blanks
    // that parted it from the number are no part of a name.
    SaveRule rule = SaveRule::NewFileOnly;
    g_run.internalKeyFileName = AskSaveName("Name of internal key file to make?  ",
                                            TrimBlanks(ReadStreamLine(kNameCapacity)), nullptr, rule);
    Line("Generating internal keys . . .");
    GenerateInternalKeys(g_run.key);
    ConsoleWrite("Saving internal keys in ");
    ConsoleWriteLine(g_run.internalKeyFileName);
    SaveInternalKeys(g_run.internalKeyFileName, rule);
    // A run that loads the internal key file uses the default vector.
    if (!IsDefaultVector(g_run.initVector)) {
        Paragraph({"The initialization vector is not saved in the internal key file.  To",
                   "decrypt, type the key and the same vector again, or use an external key",
                   "file that holds both: with the internal key file alone the first 16 bytes",
                   "of each file come out wrong."});
    }
    BlankLine();
}

}  // namespace

void RunDialogue() {
    ShowHelpScreen();
    NoteUnusedArguments(g_run.arguments);
    AskDirection();
    AskFileSpecs();
    const int source = AskKeySource();
    if (source == '2' || source == 'E') {
        UseExternalKeyFile();
    } else if (source == '3' || source == 'I') {
        UseInternalKeyFile();
    } else {
        TypeKeyAndVector();
        OfferInternalKeyFile();
    }
}

void NoteUnusedArguments(const std::vector<std::string>& arguments) {
    if (arguments.empty() || arguments.size() > 3) return;
    std::string line = "tolvanex: ";
    line += arguments.size() == 1 ? "the argument" : "the arguments";
    for (const std::string& operand : arguments) line += " \"" + operand + "\"";
    line += arguments.size() == 1 ? " is" : " are";
    line += " not used: the dialogue asks for everything; four or more arguments run without questions\n";
    WritePlainError(line);
}
