#include "ledger/ledger.h"

#include <algorithm>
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

// What the records of earlier runs say of one content: kEncrypted, kEncryptedThese (with the
// keys in use), kDecrypted.
constexpr std::uint8_t kEncrypted = 1;
constexpr std::uint8_t kEncryptedThese = 2;
constexpr std::uint8_t kDecrypted = 4;

struct Known {
    LedgerBytes tag{};
    std::uint8_t what = 0;
};

struct Ledger {
    bool on = false;        // looked up
    bool writing = false;   // recorded to
    bool withKeys = false;  // runKeys holds the digest of the keys in use
    LedgerBytes runKeys{};
    LedgerStore store;
    // What earlier runs recorded, one entry a content, ordered by tag, and where each run of
    // tags with the same first `bits` bits starts: 17 bytes a content and a few a bucket,
    // where the records as read take 33 and a hash table of them more again, as the memory a
    // large file is rewritten in lies beside it.
    std::vector<Known> known;
    std::vector<std::uint32_t> starts;
    unsigned bits = 0;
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

// Tags are keyed checksums, spread evenly: their first bits pick a bucket of about four.
std::size_t BucketOf(const LedgerBytes& tag) {
    return g_ledger.bits == 0 ? 0 : static_cast<std::size_t>(Hash(tag) >> (64 - g_ledger.bits));
}

std::uint64_t Low(const LedgerBytes& tag) {
    std::uint64_t v = 0;
    for (std::size_t i = 8; i < 16; ++i) v = v << 8 | tag[i];
    return v;
}

bool Same(const LedgerBytes& a, const LedgerBytes& b) { return Hash(a) == Hash(b) && Low(a) == Low(b); }

// The tags' order: their bytes from the first.
bool Before(const Known& k, const LedgerBytes& tag) {
    const std::uint64_t a = Hash(k.tag), b = Hash(tag);
    return a != b ? a < b : Low(k.tag) < Low(tag);
}

// Takes the records read over into the table, and lets them go: placed by bucket, then each
// bucket ordered and its repeats merged (linear in the records, but for the buckets' few).
void BuildTable(std::vector<LedgerEntry>& entries) {
    g_ledger.bits = 0;
    while (g_ledger.bits < 30 && (std::size_t{4} << g_ledger.bits) < entries.size()) ++g_ledger.bits;
    std::vector<std::uint32_t>& starts = g_ledger.starts;
    starts.assign((std::size_t{1} << g_ledger.bits) + 1, 0);
    for (const LedgerEntry& e : entries) ++starts[BucketOf(e.tag) + 1];
    for (std::size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
    std::vector<Known>& known = g_ledger.known;
    known.assign(entries.size(), Known{});
    {
        std::vector<std::uint32_t> fill(starts.begin(), starts.end() - 1);
        for (const LedgerEntry& e : entries) {
            std::uint8_t what = kDecrypted;
            if (!e.decrypting)
                what = g_ledger.withKeys && Same(e.keys, g_ledger.runKeys) ? kEncrypted | kEncryptedThese
                                                                           : kEncrypted;
            known[fill[BucketOf(e.tag)]++] = Known{e.tag, what};
        }
    }
    std::vector<LedgerEntry>().swap(entries);
    // Each bucket ordered in place by insertion (a few entries each), repeats merged.
    std::size_t kept = 0;
    for (std::size_t b = 0; b + 1 < starts.size(); ++b) {
        const std::size_t from = starts[b], to = starts[b + 1];
        starts[b] = static_cast<std::uint32_t>(kept);
        for (std::size_t i = from; i < to; ++i) {
            const Known item = known[i];
            std::size_t at = kept;
            while (at > starts[b] && Before(item, known[at - 1].tag)) --at;
            if (at > starts[b] && Same(known[at - 1].tag, item.tag)) {
                known[at - 1].what |= item.what;
                continue;
            }
            for (std::size_t j = kept; j > at; --j) known[j] = known[j - 1];
            known[at] = item;
            ++kept;
        }
    }
    starts.back() = static_cast<std::uint32_t>(kept);
    known.resize(kept);
    if (kept < known.capacity() / 4 * 3) known.shrink_to_fit();  // many repeats
}

bool MadeByThisRun(const LedgerBytes& tag) { return g_ledger.made.count(tag) != 0; }

// What the records of earlier runs say of `tag` (kEncrypted and kin).
std::uint8_t Look(const LedgerBytes& tag) {
    if (!g_ledger.on || g_ledger.known.empty()) return 0;
    const std::size_t b = BucketOf(tag);
    const auto first = g_ledger.known.begin() + g_ledger.starts[b];
    const auto last = g_ledger.known.begin() + g_ledger.starts[b + 1];
    const auto at =
        std::lower_bound(first, last, tag, [](const Known& k, const LedgerBytes& t) { return k.tag < t; });
    return at != last && Same(at->tag, tag) ? at->what : 0;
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
    std::vector<LedgerEntry> entries;
    const StoreOpen opened = OpenLedgerStore(g_ledger.store, write, g_keys, entries, restarted, why);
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
    g_ledger.withKeys = withKeys && g_run.tables != nullptr;
    if (g_ledger.withKeys) g_ledger.runKeys = LedgerKeysDigest(g_keys, *g_run.tables, g_run.initVector);
    BuildTable(entries);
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
    const std::uint8_t found = Look(tag);
    if (found != 0 && MadeByThisRun(tag)) return LedgerVerdict::Go;
    if (!decrypting) return (found & kEncrypted) != 0 ? LedgerVerdict::Encrypted : LedgerVerdict::Go;
    if ((found & kEncryptedThese) != 0) return LedgerVerdict::Go;
    if ((found & kEncrypted) != 0) return LedgerVerdict::OtherKeys;
    if ((found & kDecrypted) != 0) return LedgerVerdict::Decrypted;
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
    const std::uint8_t found = Look(tag);
    if ((found & kEncrypted) != 0) {
        if (!g_ledger.withKeys) return LedgerKnown::Encrypted;
        return (found & kEncryptedThese) != 0 ? LedgerKnown::EncryptedThese : LedgerKnown::EncryptedOther;
    }
    return (found & kDecrypted) != 0 ? LedgerKnown::Decrypted : LedgerKnown::NotKnown;
}

void LedgerRecordPass(const LedgerBytes& tag, bool decrypting) {
    if (!g_ledger.on) return;
    g_ledger.made.insert(tag);
    if (!g_ledger.writing) return;
    g_ledger.pending.push_back(LedgerEntry{tag, g_ledger.runKeys, decrypting});
}

namespace {

void WritePending(bool atEnd) {
    if (!g_ledger.writing || (g_ledger.pending.empty() && !atEnd)) return;
    std::string why;
    const int err = AppendLedger(g_ledger.store, g_keys, g_ledger.pending, atEnd, why);
    g_ledger.pending.clear();
    if (err == 0) return;
    g_ledger.writing = false;
    const std::string path = g_ledger.store.folderPath + "/" + kLedgerName;
    Warn((why.empty() ? path + " cannot be written (" + std::strerror(err) + ")" : why) +
         ": what this run rewrites from now on is not remembered");
}

}  // namespace

void LedgerWritePending() { WritePending(false); }

void EndLedger() {
    WritePending(true);
    CloseStateFile(g_ledger.store.fd);
    g_ledger.writing = false;
}
