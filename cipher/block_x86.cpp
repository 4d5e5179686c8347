/*
 * Tests the processor for AVX2 and BMI2 and enciphers single blocks as two 64-bit words, bytes 0
 * to 7 in `lo`.
 */
#include "cipher/fast_x86.h"
#include "cipher/keystream_x86.h"

bool X86FastSupported() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2"); }

CipherBlock EncipherBlockX86(const PreparedTables& prepared, CipherBlock in) {
    std::uint64_t lo = x86::LoadWord(in.data());
    std::uint64_t hi = x86::LoadWord(in.data() + 8);
    x86::Encipher(prepared, lo, hi);
    CipherBlock out;
    x86::StoreWord(out.data(), lo);
    x86::StoreWord(out.data() + 8, hi);
    return out;
}
