#include "cipher/fast_x86.h"
#include "cipher/keystream_x86.h"

bool X86FastSupported() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
}

CipherBlock EncipherBlockX86(const InternalKeys& tables, CipherBlock in) {
    std::uint64_t lo[1] = {x86::LoadWord(in.data())};
    std::uint64_t hi[1] = {x86::LoadWord(in.data() + 8)};
    x86::Encipher(tables, lo, hi);
    CipherBlock out;
    x86::StoreWord(out.data(), lo[0]);
    x86::StoreWord(out.data() + 8, hi[0]);
    return out;
}
