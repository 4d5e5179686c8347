#include "cipher/prepared.h"

#include <cstring>

namespace {

// DepositOrder for each position k mod 8 (positions k and k + 8 share their order).
struct DepositOrders {
    std::uint8_t of[8][kBoxSize];
};

constexpr DepositOrders MakeDepositOrders() {
    DepositOrders t{};
    for (unsigned k = 0; k < 8; ++k)
        for (unsigned z = 0; z < kBoxSize; ++z) t.of[k][z] = DepositOrder(k, z);
    return t;
}

constexpr DepositOrders kOrders = MakeDepositOrders();

}  // namespace

void PrepareTables(const InternalKeys& tables, PreparedTables& prepared) {
    for (std::size_t r = 0; r + 1 < kRounds; ++r)
        for (std::size_t k = 0; k < kBlockSize; ++k) {
            const std::uint8_t* order = kOrders.of[k % 8];
            const std::size_t at = TableIndex(r, k, 0);
            for (std::size_t x = 0; x < kBoxSize; ++x)
                prepared.entries[at + x] = order[tables.entries[at + x]];
        }
    const std::size_t last = TableIndex(kRounds - 1, 0, 0);
    std::memcpy(prepared.entries + last, tables.entries.data() + last, kRoundSize);
}
