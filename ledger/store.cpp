#include "ledger/store.h"

#include <cerrno>
#include <cstring>

#include "files/save_whole.h"
#include "files/write_all.h"
#include "journal/store.h"
#include "platform/random.h"
#include "platform/secrets.h"

namespace {

// Why a state file cannot be trusted, or null. The secret is open to no one else; the
// ledger is written by no one else.
const char* Distrust(const StateFileInfo& info, bool secret) {
    if (!info.regular) return "is not a regular file";
    if (!info.ours) return "belongs to another user";
    if (secret && (info.mode & 077) != 0) return "is open to other users";
    if (!secret && (info.mode & 022) != 0) return "is writable by other users";
    if (secret && info.size != kLedgerSecretBytes) return "is not 32 bytes long";
    return nullptr;
}

// Opens the ledger and locks it; a ledger another run replaced (compacted) between the open
// and the lock is opened again. Sets store.fd and store.info.
int OpenAndLock(LedgerStore& store, StateOpen how, bool exclusive) {
    for (int tries = 0; tries < 16; ++tries) {
        if (const int err = OpenStateFile(store.folderFd, kLedgerName, how, store.fd); err != 0) return err;
        int err = LockStateFile(store.fd, exclusive);
        if (err == 0) err = InspectStateFile(store.fd, store.info);
        if (err != 0) {
            CloseStateFile(store.fd);
            return err;
        }
        if (StateFileStillNamed(store.folderFd, kLedgerName, store.info)) return 0;
        CloseStateFile(store.fd);
    }
    return EAGAIN;
}

// Makes the secret: 32 random bytes, whole and flushed before they get their name.
int MakeSecret(const LedgerStore& store, std::uint8_t (&secret)[kLedgerSecretBytes]) {
    if (!FillRandom(secret, kLedgerSecretBytes)) return EAGAIN;
    RemoveStateFile(store.folderFd, kSecretNewName);
    int fd = -1;
    int err = CreateStateFile(store.folderFd, kSecretNewName, fd);
    if (err == 0) err = WriteAllAt(fd, secret, kLedgerSecretBytes, 0);
    if (err == 0) err = FlushStateFile(fd);
    CloseStateFile(fd);
    if (err == 0) err = RenameOverInFolder(store.folderFd, kSecretNewName, kSecretName);
    if (err == 0) err = FlushFolder(store.folderFd);
    if (err != 0) RemoveStateFile(store.folderFd, kSecretNewName);
    return err;
}

// Reads the secret, or makes it (`write`). Missing without `write`: ENOENT.
StoreOpen LoadSecret(LedgerStore& store, bool write, std::uint8_t (&secret)[kLedgerSecretBytes],
                     bool& restarted, std::string& why) {
    int fd = -1;
    int err = OpenStateFile(store.folderFd, kSecretName, StateOpen::Read, fd);
    if (err == ENOENT) {
        if (!write) {
            if (store.info.size == 0) return StoreOpen::Missing;
            why = store.folderPath + "/" + kSecretName + " is missing";
            return StoreOpen::Untrusted;
        }
        if ((err = MakeSecret(store, secret)) != 0) {
            why = store.folderPath + "/" + kSecretName + ": " + std::strerror(err);
            return StoreOpen::Untrusted;
        }
        if (store.info.size > 0) {
            // Its records were made under a secret that is gone: nothing can read them again.
            restarted = true;
            if ((err = CutStateFile(store.fd, 0)) != 0) {
                why = store.folderPath + "/" + kLedgerName + ": " + std::strerror(err);
                return StoreOpen::Untrusted;
            }
            store.info.size = 0;
        }
        return StoreOpen::Ready;
    }
    StateFileInfo info;
    if (err == 0) err = InspectStateFile(fd, info);
    if (err != 0) {
        CloseStateFile(fd);
        why = store.folderPath + "/" + kSecretName + ": " + std::strerror(err);
        return StoreOpen::Untrusted;
    }
    if (const char* distrust = Distrust(info, true)) {
        CloseStateFile(fd);
        why = store.folderPath + "/" + kSecretName + " " + distrust;
        return StoreOpen::Untrusted;
    }
    std::vector<std::uint8_t> bytes;
    err = ReadStateFile(fd, bytes);
    CloseStateFile(fd);
    if (err == 0 && bytes.size() != kLedgerSecretBytes) err = EIO;
    if (err == 0) std::memcpy(secret, bytes.data(), kLedgerSecretBytes);
    if (!bytes.empty()) WipeMemory(bytes.data(), bytes.size());
    if (err != 0) {
        why = store.folderPath + "/" + kSecretName + ": " + std::strerror(err);
        return StoreOpen::Untrusted;
    }
    return StoreOpen::Ready;
}

// Reads the ledger's records a piece at a time into `entries` (no copy of the whole file is
// held). Damaged and Foreign as ParseLedger gives them, `why` then saying what is wrong.
LedgerRead ReadRecords(const LedgerStore& store, std::uint64_t seed, std::vector<LedgerEntry>& entries,
                       std::string& why, int& err) {
    std::uint8_t header[kLedgerHeaderBytes];
    std::size_t got = 0;
    if ((err = ReadStateFileAt(store.fd, header, sizeof header, 0, got)) != 0) return LedgerRead::Damaged;
    if (CheckLedgerHeader(header, got, why) != LedgerRead::Whole) return LedgerRead::Foreign;
    if (got < kLedgerHeaderBytes) return LedgerRead::Whole;
    entries.reserve(static_cast<std::size_t>((store.info.size - kLedgerHeaderBytes) / kLedgerRecordBytes));
    constexpr std::size_t kPieceRecords = 1365;  // 64 KiB of whole records
    std::vector<std::uint8_t> piece(kPieceRecords * kLedgerRecordBytes);
    for (std::size_t first = 0;; first += kPieceRecords) {
        const std::uint64_t at = kLedgerHeaderBytes + std::uint64_t{first} * kLedgerRecordBytes;
        if ((err = ReadStateFileAt(store.fd, piece.data(), piece.size(), at, got)) != 0)
            return LedgerRead::Damaged;
        const std::size_t count = got / kLedgerRecordBytes;
        if (ParseLedgerRecords(piece.data(), count, first, seed, entries, why) != LedgerRead::Whole) {
            entries.clear();
            return LedgerRead::Damaged;
        }
        if (count < kPieceRecords) return LedgerRead::Whole;
    }
}

// Writes the header and `entries` (encoded under `seed`) to the new file `fd`, a piece at a
// time.
int WriteCompacted(int fd, const std::vector<LedgerEntry>& entries, std::uint64_t seed) {
    int err = WriteAllAt(fd, kLedgerHeader, kLedgerHeaderBytes, 0);
    constexpr std::size_t kPieceRecords = 1365;  // 64 KiB of whole records
    std::vector<std::uint8_t> piece(kPieceRecords * kLedgerRecordBytes);
    for (std::size_t first = 0; err == 0 && first < entries.size(); first += kPieceRecords) {
        const std::size_t count = std::min(kPieceRecords, entries.size() - first);
        for (std::size_t i = 0; i < count; ++i)
            EncodeLedgerEntry(entries[first + i], seed, piece.data() + i * kLedgerRecordBytes);
        err = WriteAllAt(fd, piece.data(), count * kLedgerRecordBytes,
                         kLedgerHeaderBytes + std::uint64_t{first} * kLedgerRecordBytes);
    }
    return err;
}

// Replaces the ledger by what it holds and `entries`, compacted; store.fd is then open (and
// locked) on the new file. Read and written a piece at a time: what it holds in memory is the
// records (33 bytes each) and those kept.
int Compact(LedgerStore& store, const LedgerKeys& keys, const std::vector<LedgerEntry>& entries,
            std::string& why) {
    std::vector<LedgerEntry> all;
    int err = 0;
    if (ReadRecords(store, keys.recordSeed, all, why, err) != LedgerRead::Whole)
        return err != 0 ? err : EINVAL;
    all.insert(all.end(), entries.begin(), entries.end());
    CompactLedgerEntries(all, kLedgerKeep);
    RemoveStateFile(store.folderFd, kLedgerNewName);
    int fd = -1;
    err = CreateStateFile(store.folderFd, kLedgerNewName, fd);
    if (err == 0) err = WriteCompacted(fd, all, keys.recordSeed);
    if (err == 0) err = FlushStateFile(fd);
    CloseStateFile(fd);
    if (err == 0) err = RenameOverInFolder(store.folderFd, kLedgerNewName, kLedgerName);
    if (err != 0) {
        RemoveStateFile(store.folderFd, kLedgerNewName);
        return err;
    }
    err = FlushFolder(store.folderFd);
    // The old file's lock goes with it: runs waiting for it find the new one at the name.
    CloseStateFile(store.fd);
    if (err == 0) err = OpenAndLock(store, StateOpen::ReadWrite, true);
    return err;
}

// True when the ledger starts with its header (a crash can take it back to zeros).
bool HeaderWhole(int fd) {
    std::uint8_t header[kLedgerHeaderBytes];
    std::size_t got = 0;
    if (ReadStateFileAt(fd, header, sizeof header, 0, got) != 0) return true;
    return got == sizeof header && std::memcmp(header, kLedgerHeader, sizeof header) == 0;
}

}  // namespace

StoreOpen OpenLedgerStore(LedgerStore& store, bool write, LedgerKeys& keys, std::vector<LedgerEntry>& entries,
                          bool& restarted, std::string& why) {
    std::uint8_t secret[kLedgerSecretBytes];
    restarted = false;
    JournalFolder folder;
    if (!OpenJournalFolder(folder, why, write)) {
        const bool there = folder.fd >= 0;
        CloseStateFile(folder.fd);
        if (!there && !write) return StoreOpen::Missing;
        return StoreOpen::NoFolder;
    }
    store.folderFd = folder.fd;
    store.folderPath = folder.path;
    const std::string path = store.folderPath + "/" + kLedgerName;
    int err = OpenAndLock(store, write ? StateOpen::CreateWrite : StateOpen::Read, write);
    if (err == ENOENT && !write) return StoreOpen::Missing;
    if (err != 0) {
        why = path + ": " + std::strerror(err);
        return StoreOpen::Untrusted;
    }
    StoreOpen result = StoreOpen::Ready;
    if (const char* distrust = Distrust(store.info, false)) {
        why = path + " " + distrust;
        result = StoreOpen::Untrusted;
    } else if (store.info.size > kLedgerMaxBytes) {
        why = path + " is larger than any ledger this program writes";
        result = StoreOpen::Untrusted;
    }
    if (result == StoreOpen::Ready) result = LoadSecret(store, write, secret, restarted, why);
    if (result == StoreOpen::Ready) {
        DeriveLedgerKeys(secret, keys);
        switch (ReadRecords(store, keys.recordSeed, entries, why, err)) {
            case LedgerRead::Whole: break;
            case LedgerRead::Foreign:
            case LedgerRead::Damaged:
                why = err != 0 ? path + ": " + std::strerror(err) : path + " " + why;
                result = err != 0 ? StoreOpen::Untrusted : StoreOpen::Damaged;
                break;
        }
    }
    WipeMemory(secret, sizeof secret);
    UnlockStateFile(store.fd);
    if (result != StoreOpen::Ready || !write) CloseStateFile(store.fd);
    return result;
}

int AppendLedger(LedgerStore& store, const LedgerKeys& keys, const std::vector<LedgerEntry>& entries,
                 bool atEnd, std::string& why) {
    int err = LockStateFile(store.fd, true);
    if (err == 0 && !StateFileStillNamed(store.folderFd, kLedgerName, store.info)) {
        // Compacted by another run since: its replacement is the ledger now.
        CloseStateFile(store.fd);
        err = OpenAndLock(store, StateOpen::CreateWrite, true);
    }
    if (err == 0) err = InspectStateFile(store.fd, store.info);
    if (err != 0) {
        UnlockStateFile(store.fd);
        return err;
    }
    if (const char* distrust = Distrust(store.info, false)) {
        UnlockStateFile(store.fd);
        why = store.folderPath + "/" + kLedgerName + " " + distrust;
        return EINVAL;
    }
    const std::uint64_t size = store.info.size;
    // Past the last whole record: a torn one (or a torn header) is cut off.
    const std::uint64_t at =
        size < kLedgerHeaderBytes
            ? 0
            : kLedgerHeaderBytes + (size - kLedgerHeaderBytes) / kLedgerRecordBytes * kLedgerRecordBytes;
    if (at != size) err = CutStateFile(store.fd, at);
    const std::uint64_t held = at == 0 ? 0 : (at - kLedgerHeaderBytes) / kLedgerRecordBytes;
    if (err == 0 && held + entries.size() > (atEnd ? kLedgerCompactAt : kLedgerHoldAt)) {
        err = Compact(store, keys, entries, why);
    } else if (err == 0 && !entries.empty()) {
        const std::size_t head = at == 0 ? kLedgerHeaderBytes : 0;
        std::vector<std::uint8_t> bytes(head + entries.size() * kLedgerRecordBytes);
        if (head > 0) std::memcpy(bytes.data(), kLedgerHeader, head);
        for (std::size_t i = 0; i < entries.size(); ++i)
            EncodeLedgerEntry(entries[i], keys.recordSeed, bytes.data() + head + i * kLedgerRecordBytes);
        err = WriteAllAt(store.fd, bytes.data(), bytes.size(), at);
        if (err == 0 && at != 0 && !HeaderWhole(store.fd))
            err = WriteAllAt(store.fd, kLedgerHeader, kLedgerHeaderBytes, 0);
    }
    UnlockStateFile(store.fd);
    return err;
}
