#include "ledger/ledger.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "console/run_end.h"
#include "journal/journal.h"
#include "journal/store.h"
#include "ledger/store.h"
#include "ledger/tag.h"
#include "platform/secrets.h"
#include "state/settings.h"

namespace {

std::uint64_t Hash(const LedgerBytes& tag) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v = v << 8 | tag[i];
    return v;
}

struct TagHash {
    std::size_t operator()(const LedgerBytes& tag) const { return static_cast<std::size_t>(Hash(tag)); }
};

struct Ledger {
    bool on = false;        // looked up
    bool writing = false;   // recorded to
    bool withKeys = false;  // runKeys holds the digest of the keys in use
    LedgerBytes runKeys{};
    LedgerStore store;
    // What earlier runs recorded, and a table of their places by tag (index + 1; 0 free).
    std::vector<LedgerEntry> known;
    std::vector<std::uint32_t> slots;
    std::vector<LedgerEntry> pending;  // this run's, not yet appended
    // Every content this run's passes left: what the run made itself is never held against
    // it, whatever an earlier run made too.
    std::unordered_set<LedgerBytes, TagHash> made;
};

Ledger g_ledger;
// Key material: registered once, wiped at every end of the run.
LedgerKeys g_keys;

void Warn(const std::string& text) { NoteWarning(text); }

// What is said when the ledger cannot be used in this run.
void WarnOff(const std::string& why, bool write) {
    Warn("the ledger is not used (" + why + "): this run " +
         (write ? "neither refuses nor remembers what it rewrites" : "knows no file from it"));
}

void BuildTable() {
    std::size_t size = 16;
    while (size < 2 * g_ledger.known.size()) size *= 2;
    g_ledger.slots.assign(size, 0);
    for (std::size_t i = 0; i < g_ledger.known.size(); ++i) {
        std::size_t at = Hash(g_ledger.known[i].tag) & (size - 1);
        while (g_ledger.slots[at] != 0) at = (at + 1) & (size - 1);
        g_ledger.slots[at] = static_cast<std::uint32_t>(i + 1);
    }
}

// What the records of earlier runs say of `tag`.
struct Found {
    bool encrypted = false;
    bool encryptedThese = false;
    bool decrypted = false;
};

bool MadeByThisRun(const LedgerBytes& tag) { return g_ledger.made.count(tag) != 0; }

Found Look(const LedgerBytes& tag) {
    Found found;
    if (!g_ledger.on || g_ledger.slots.empty()) return found;
    const std::size_t mask = g_ledger.slots.size() - 1;
    for (std::size_t at = Hash(tag) & mask; g_ledger.slots[at] != 0; at = (at + 1) & mask) {
        const LedgerEntry& e = g_ledger.known[g_ledger.slots[at] - 1];
        if (e.tag != tag) continue;
        if (e.decrypting) {
            found.decrypted = true;
        } else {
            found.encrypted = true;
            if (g_ledger.withKeys && e.keys == g_ledger.runKeys) found.encryptedThese = true;
        }
    }
    return found;
}

// The value of TOLVANEX_LEDGER: off, on (also unset or empty); anything else is taken as on,
// with a warning.
bool SwitchedOff() {
    const char* value = std::getenv("TOLVANEX_LEDGER");
    if (value == nullptr || value[0] == '\0' || std::strcmp(value, "on") == 0) return false;
    if (std::strcmp(value, "off") == 0) return true;
    Warn(std::string("TOLVANEX_LEDGER=") + value + " is neither on nor off; the ledger is used");
    return false;
}

}  // namespace

void StartLedger(LedgerUse use, bool withKeys) {
    if (SwitchedOff()) return;
    RegisterSecretOrFail(&g_keys, sizeof g_keys);
    const bool write = use == LedgerUse::Run;
    bool restarted = false;
    std::string why;
    const StoreOpen opened = OpenLedgerStore(g_ledger.store, write, g_keys, g_ledger.known, restarted, why);
    if (opened == StoreOpen::Missing) return;
    // Where the journal said already that the state folder cannot keep it, that is said.
    const bool journalSaid = use != LedgerUse::Check && !JournalOn() && !JournalSwitchedOff();
    if ((opened == StoreOpen::NoFolder || opened == StoreOpen::Untrusted) && journalSaid) return;
    if (opened == StoreOpen::NoFolder && use == LedgerUse::Check) return;
    if (opened == StoreOpen::Damaged) why += "; move it away to start a new one";
    if (opened != StoreOpen::Ready) {
        WarnOff(why, write);
        return;
    }
    if (restarted)
        Warn(g_ledger.store.folderPath + "/" + kLedgerName +
             " is started afresh: its secret was missing, and what it held cannot be read without it");
    BuildTable();
    g_ledger.withKeys = withKeys && g_run.tables != nullptr;
    if (g_ledger.withKeys) g_ledger.runKeys = LedgerKeysDigest(g_keys, *g_run.tables, g_run.initVector);
    g_ledger.on = true;
    g_ledger.writing = write;
}

bool LedgerOn() { return g_ledger.on; }

bool LedgerCovers(std::uint64_t length) { return g_ledger.on && length >= kLedgerMinBytes; }

LedgerBytes LedgerTagOfData(const std::uint8_t* data, std::size_t length) {
    if (length <= 2 * kLedgerEndBytes) return LedgerContentTag(g_keys, length, data, length, nullptr, 0);
    return LedgerContentTag(g_keys, length, data, kLedgerEndBytes, data + (length - kLedgerEndBytes),
                            kLedgerEndBytes);
}

bool LedgerTagOfFile(OpenFile& file, std::uint64_t length, LedgerBytes& tag) {
    if (!LedgerCovers(length)) return false;
    std::uint8_t ends[2 * kLedgerEndBytes];
    const bool whole = length <= 2 * kLedgerEndBytes;
    const std::size_t head = whole ? static_cast<std::size_t>(length) : kLedgerEndBytes;
    long long got = ReadAt(file, ends, head, 0);
    bool read = got == static_cast<long long>(head);
    if (read && !whole) {
        got = ReadAt(file, ends + kLedgerEndBytes, kLedgerEndBytes, length - kLedgerEndBytes);
        read = got == static_cast<long long>(kLedgerEndBytes);
    }
    if (read) {
        tag = whole ? LedgerContentTag(g_keys, length, ends, head, nullptr, 0)
                    : LedgerContentTag(g_keys, length, ends, kLedgerEndBytes, ends + kLedgerEndBytes,
                                       kLedgerEndBytes);
    }
    WipeMemory(ends, sizeof ends);
    if (got == kReadBroken) EndRunByBreak();
    return read;
}

LedgerVerdict LedgerVerdictOf(const LedgerBytes& tag, bool decrypting) {
    if (!g_ledger.on || g_run.options.again) return LedgerVerdict::Go;
    const Found found = Look(tag);
    if ((found.encrypted || found.decrypted) && MadeByThisRun(tag)) return LedgerVerdict::Go;
    if (!decrypting) return found.encrypted ? LedgerVerdict::Encrypted : LedgerVerdict::Go;
    if (found.encryptedThese) return LedgerVerdict::Go;
    if (found.encrypted) return LedgerVerdict::OtherKeys;
    if (found.decrypted) return LedgerVerdict::Decrypted;
    return LedgerVerdict::Go;
}

const char* LedgerRefusalText(LedgerVerdict verdict) {
    switch (verdict) {
        case LedgerVerdict::Encrypted:
            return "holds what an encryption made; give --again to encrypt it once more";
        case LedgerVerdict::OtherKeys: return "was encrypted with other keys";
        case LedgerVerdict::Decrypted: return "was decrypted already";
        case LedgerVerdict::Go: break;
    }
    return "";
}

LedgerKnown LedgerKnownAs(const LedgerBytes& tag) {
    const Found found = Look(tag);
    if (found.encrypted) {
        if (!g_ledger.withKeys) return LedgerKnown::Encrypted;
        return found.encryptedThese ? LedgerKnown::EncryptedThese : LedgerKnown::EncryptedOther;
    }
    return found.decrypted ? LedgerKnown::Decrypted : LedgerKnown::NotKnown;
}

void LedgerRecordPass(const LedgerBytes& tag, bool decrypting) {
    if (!g_ledger.on) return;
    g_ledger.made.insert(tag);
    if (!g_ledger.writing) return;
    g_ledger.pending.push_back(LedgerEntry{tag, g_ledger.runKeys, decrypting});
}

void LedgerWritePending() {
    if (!g_ledger.writing || g_ledger.pending.empty()) return;
    std::string why;
    const int err = AppendLedger(g_ledger.store, g_keys, g_ledger.pending, why);
    g_ledger.pending.clear();
    if (err == 0) return;
    g_ledger.writing = false;
    const std::string path = g_ledger.store.folderPath + "/" + kLedgerName;
    Warn((why.empty() ? path + " cannot be written (" + std::strerror(err) + ")" : why) +
         ": what this run rewrites from now on is not remembered");
}

void EndLedger() {
    LedgerWritePending();
    CloseStateFile(g_ledger.store.fd);
    g_ledger.writing = false;
}
