// Saving an internal key file from the dialogue, in a real pseudo-terminal: a name where a
// file stands is replaced only after the user agrees, and the run's own external key file
// never. Every prompt is waited for before the keys are typed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dialogue_prompts.h"
#include "expected_cipher.h"
#include "process_run.h"
#include "support/pty_session.h"
#include "temp_dir_test.h"

namespace {

constexpr const char* kKeyLine = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16";

using Step = PtyStep;

class DialogueSave : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        WriteFileBytes(Path("a.txt"), plain);
    }

    // Runs a fresh dialogue through `steps`; the exit status, or -1 on a missing prompt.
    int Run(const std::vector<Step>& steps) {
        PtyOptions options;
        options.workingDirectory = dir;
        std::string missing;
        const int status = WalkPtySession(session, {TOLVANEX_BINARY}, options, steps, missing);
        if (!missing.empty()) ADD_FAILURE() << "no \"" << missing << "\" in:\n" << session.output;
        return status;
    }

    // Up to the key source: encrypt a.txt, then the key-source key.
    static std::vector<Step> Opening(const std::string& source) {
        return {{"Press a key to continue . . .", "x"},
                {"Do you want to Encrypt or Decrypt (E, D, or ESC)?  ", "e"},
                {"File(s) to encrypt?  ", "a.txt\r"},
                {"File(s) to encrypt?  ", "\r"},
                {" 3.  use an Internal key file?  ", source}};
    }

    std::string plain = "Nothing is replaced without asking.";
    PtySession session;
};

TEST_F(DialogueSave, AnExistingFileIsReplacedOnlyAfterYes) {
    const std::string document = RandomBytes(5000, 21);
    const std::string tables = GeneratedTables(CountingKey());
    struct Case {
        const char* answer;
        bool replaces;
    };
    for (const Case& c :
         {Case{"n", false}, Case{"\x1b", false}, Case{"c\rn", false}, Case{"y", true}, Case{"Y", true}}) {
        SCOPED_TRACE(c.answer);
        WriteFileBytes(Path("doc.txt"), document);
        WriteFileBytes(Path("a.txt"), plain);
        unlink(Path("new.bin").c_str());
        auto steps = Opening("1");
        steps.push_back({"\u25BA", std::string(kKeyLine) + "\r"});
        steps.push_back({kConfirmKey, std::string(kKeyLine) + "\r"});
        steps.push_back({"Do you want to enter an initialization vector?  ", "n"});
        steps.push_back({"Do you want to generate an internal key file to save time next time?  ", "y"});
        steps.push_back({kMakeName, "doc.txt\r"});
        steps.push_back({"doc.txt\r\ndoc.txt exists.  Replace it?  ", c.answer});
        if (!c.replaces) steps.push_back({std::string("No.\r\n") + kMakeName, "new.bin\r"});
        const std::string saving = c.replaces ? "Yes.\r\nGenerating internal keys . . .\r\n" : "";
        if (c.replaces) steps.push_back({saving, ""});
        EXPECT_EQ(Run(steps), 0);
        EXPECT_EQ(ReadFileBytes(Path("doc.txt")), c.replaces ? tables : document);
        EXPECT_EQ(access(Path("new.bin").c_str(), F_OK) == 0, !c.replaces);
        if (!c.replaces) {
            EXPECT_EQ(ReadFileBytes(Path("new.bin")), tables);
        }
        struct stat st {};
        ASSERT_EQ(stat(Path(c.replaces ? "doc.txt" : "new.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(ReadFileBytes(Path("a.txt")), CryptWhole(tables, DefaultVector(), plain, false));
    }
}

// The external key file read in this run, under its own name or through a link, is refused
// as the name to save under and the name is asked again; another existing file may be
// replaced after Yes.
TEST_F(DialogueSave, TheExternalKeyFileIsNeverReplaced) {
    const std::string keyText = std::string(kKeyLine) + "\n" + kKeyLine + "\n";
    WriteFileBytes(Path("key.txt"), keyText, 0600);
    ASSERT_EQ(symlink("key.txt", Path("link.txt").c_str()), 0);
    WriteFileBytes(Path("old.bin"), "old keys", 0600);
    const char* refused = " is the external key file; it cannot be replaced.\r\n";
    auto steps = Opening("e");
    steps.push_back({"Name of external key file with ASCII key?  ", "key.txt\r"});
    steps.push_back({"Do you want to create an internal key file?  ", "y"});
    steps.push_back({kInternalName, "key.txt\r"});
    steps.push_back({std::string("key.txt\r\nkey.txt") + refused + kInternalName, "link.txt\r"});
    steps.push_back({std::string("link.txt\r\nlink.txt") + refused + kInternalName, "old.bin\r"});
    steps.push_back({"old.bin exists.  Replace it?  ", "y"});
    EXPECT_EQ(Run(steps), 0);
    const std::string tables = GeneratedTables(CountingKey());
    EXPECT_EQ(ReadFileBytes(Path("key.txt")), keyText);
    struct stat st {};
    EXPECT_TRUE(lstat(Path("link.txt").c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadFileBytes(Path("old.bin")), tables);
    InitVector iv;
    for (int i = 0; i < 16; ++i) iv[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(16 - i);
    EXPECT_EQ(ReadFileBytes(Path("a.txt")), CryptWhole(tables, iv, plain, false));
    EXPECT_NE(session.output.find("Done.\r\n"), std::string::npos);
}

// A name that stands for no writable regular file is not offered for replacing at all.
TEST_F(DialogueSave, ANameThatCannotBeReplacedIsAskedAgain) {
    mkdir(Path("adir").c_str(), 0755);
    WriteFileBytes(Path("ro.bin"), "kept", 0444);
    auto steps = Opening("1");
    steps.push_back({"\u25BA", std::string(kKeyLine) + "\r"});
    steps.push_back({kConfirmKey, std::string(kKeyLine) + "\r"});
    steps.push_back({"Do you want to enter an initialization vector?  ", "n"});
    steps.push_back({"Do you want to generate an internal key file to save time next time?  ", "y"});
    steps.push_back({kMakeName, "adir\r"});
    steps.push_back({std::string("adir\r\nadir cannot be replaced.\r\n") + kMakeName, "ro.bin\r"});
    steps.push_back({std::string("ro.bin\r\nro.bin cannot be replaced.\r\n") + kMakeName, "k.bin\r"});
    EXPECT_EQ(Run(steps), 0);
    EXPECT_EQ(ReadFileBytes(Path("ro.bin")), "kept");
    EXPECT_EQ(ReadFileBytes(Path("k.bin")), GeneratedTables(CountingKey()));
}

}  // namespace

// An internal key file holds no vector: saved after a typed vector other than the default,
// the dialogue says that the vector must be given again to decrypt. The default typed as
// numbers needs no word.
TEST_F(DialogueSave, ATypedVectorIsSaidNotToBeSaved) {
    const std::string note =
        "Saving internal keys in v.bin\r\n"
        "The initialization vector is not saved in the internal key file.  To\r\n"
        "decrypt, type the key and the same vector again, or use an external key\r\n"
        "file that holds both: with the internal key file alone the first 16 bytes\r\n"
        "of each file come out wrong.\r\n\r\n";
    struct Case {
        const char* vector;
        bool noted;
    };
    for (const Case& c : {Case{"17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 32", true},
                          Case{"84 79 76 86 65 78 69 88 32 68 69 70 65 85 76 84", false}}) {
        SCOPED_TRACE(c.vector);
        WriteFileBytes(Path("a.txt"), plain);
        unlink(Path("v.bin").c_str());
        auto steps = Opening("1");
        steps.push_back({"\u25BA", std::string(kKeyLine) + "\r"});
        steps.push_back({kConfirmKey, std::string(kKeyLine) + "\r"});
        steps.push_back({"Do you want to enter an initialization vector?  ", "y"});
        steps.push_back({"\u25BA", std::string(c.vector) + "\r"});
        steps.push_back({kConfirmVector, std::string(c.vector) + "\r"});
        steps.push_back({"Do you want to generate an internal key file to save time next time?  ", "y"});
        steps.push_back({kMakeName, "v.bin\r"});
        EXPECT_EQ(Run(steps), 0);
        const std::string tables = GeneratedTables(CountingKey());
        EXPECT_EQ(ReadFileBytes(Path("v.bin")), tables);
        const std::size_t saving = session.output.find("Saving internal keys in v.bin\r\n");
        ASSERT_NE(saving, std::string::npos) << session.output;
        const std::string after = session.output.substr(saving);
        const std::string expected = c.noted ? note : std::string("Saving internal keys in v.bin\r\n\r\n");
        EXPECT_EQ(after.substr(0, expected.size()), expected);
        InitVector iv;
        for (int i = 0; i < 16; ++i) iv[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(32 - i);
        EXPECT_EQ(ReadFileBytes(Path("a.txt")),
                  CryptWhole(tables, c.noted ? iv : DefaultVector(), plain, false));
    }
}
