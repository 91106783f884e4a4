// Helpers for the dispatch-table tests: a processor feature record with only
// the kernel-choosing flags set, and a byte snapshot of function tables so a
// test can tell whether a set-up changed any entry.
#pragma once

#include <cstdint>
#include <vector>

#include "cpuDetect.h"

namespace kernel_test {

inline CPU_INFO_ALTER featureRecord(bool sse2, bool ssse3, bool sse41) {
    CPU_INFO_ALTER cpu{};
    cpu.iLogicalCpuCount = 1;
    cpu.iCacheLineSize = 64;
    cpu.bSSE2 = sse2;
    cpu.bSSSE3 = ssse3;
    cpu.bSSE41 = sse41;
    return cpu;
}

struct TableBytes {
    std::vector<uint8_t> bytes;
    template <typename T>
    void add(const T& table) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&table);
        bytes.insert(bytes.end(), p, p + sizeof(table));
    }
    bool operator==(const TableBytes& o) const { return bytes == o.bytes; }
};

}  // namespace kernel_test
