// The places of failure that the run-time error report names, as SSSS:OOOO.
#pragma once

#include <cstdint>

// Place of failure shown as SSSS:OOOO in the report: the area of the program (high half)
// and the operation within it (low half). The values are stable (a retired one is never
// given to another operation); the README lists them.
namespace place {
constexpr std::uint32_t kConsoleWrite = 0x0001'0001;
constexpr std::uint32_t kConsoleRead = 0x0001'0002;
constexpr std::uint32_t kDataOpen = 0x0002'0001;
constexpr std::uint32_t kDataRead = 0x0002'0003;
constexpr std::uint32_t kDataWrite = 0x0002'0005;
constexpr std::uint32_t kDataClose = 0x0002'0007;
constexpr std::uint32_t kDataMemory = 0x0002'0008;
constexpr std::uint32_t kNameTooLong = 0x0002'0009;
constexpr std::uint32_t kDataReserve = 0x0002'000A;
constexpr std::uint32_t kInternalKeyMemory = 0x0003'0001;
constexpr std::uint32_t kInternalKeyClose = 0x0003'0003;
constexpr std::uint32_t kInternalKeyCreate = 0x0003'0004;
constexpr std::uint32_t kInternalKeyWrite = 0x0003'0005;
constexpr std::uint32_t kInternalKeyFlush = 0x0003'0006;
constexpr std::uint32_t kKeyFileRead = 0x0004'0001;
constexpr std::uint32_t kKeyFileClose = 0x0004'0002;
constexpr std::uint32_t kKeyNumber = 0x0004'0003;
constexpr std::uint32_t kTypedNumber = 0x0005'0001;
constexpr std::uint32_t kMemory = 0x0006'0001;
constexpr std::uint32_t kUnexpected = 0x0006'0002;
constexpr std::uint32_t kStandardDescriptors = 0x0006'0003;
constexpr std::uint32_t kCoreDumpsOff = 0x0006'0004;
constexpr std::uint32_t kSecretRegistryFull = 0x0006'0005;
constexpr std::uint32_t kJournalWrite = 0x0007'0001;
constexpr std::uint32_t kJournalFlush = 0x0007'0002;
}  // namespace place
