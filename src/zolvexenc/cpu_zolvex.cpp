/*
 * Reads processor features with the CPUID instruction and decodes them into a CPU_INFO_ALTER. The
 * public detector passes the real instruction to the decoder through readCpuid, so the same bit
 * decoding runs on real or supplied register values. Each leaf other than 0 and 0x80000000 is read
 * only when one of those two reports that it exists.
 */
#include "cpu_zolvex.h"

#include <cpuid.h>

void cpuid_zolvex(int regs[4], int leaf) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Subleaf 0 is passed in ECX for every leaf; leaf 7 reports its feature flags in subleaf 0.
    __cpuid_count(static_cast<unsigned>(leaf), 0u, a, b, c, d);
    regs[0] = static_cast<int>(a);
    regs[1] = static_cast<int>(b);
    regs[2] = static_cast<int>(c);
    regs[3] = static_cast<int>(d);
}

namespace {
// Shifting as unsigned keeps a set bit 31 from bringing in sign bits.
inline uint8_t bit(int reg, int n) { return static_cast<uint8_t>((static_cast<unsigned>(reg) >> n) & 1u); }

// Matches the CpuidLeafReader signature and ignores the context.
void readCpuid(void*, int regs[4], int leaf) { cpuid_zolvex(regs, leaf); }
}  // namespace

CPU_INFO_ALTER cpu_feature_detect_alter_zolvex() { return cpu_feature_detect_alter_zolvex_with(readCpuid, nullptr); }

CPU_INFO_ALTER cpu_feature_detect_alter_zolvex_with(CpuidLeafReader reader, void* context) {
    const auto read = [&](int regs[4], int leaf) { reader(context, regs, leaf); };
    CPU_INFO_ALTER info{};
    // These defaults stay when leaf 1 or the extended cache leaf is absent.
    info.iLogicalCpuCount = 1;
    info.iCacheLineSize = 16;

    int regs[4];
    read(regs, 0);
    const int maxStd = regs[0];
    read(regs, static_cast<int>(0x80000000u));
    const unsigned maxExt = static_cast<unsigned>(regs[0]);

    if (maxStd > 0) {
        read(regs, 1);
        const int ebx = regs[1], ecx = regs[2], edx = regs[3];
        info.bMMX = bit(edx, 23);
        info.bFPU = bit(edx, 0);
        info.bHTT = bit(edx, 28);
        info.bCMOV = bit(edx, 15);
        info.bSSE = bit(edx, 25);
        info.bSSE2 = bit(edx, 26);
        info.bSSE3 = bit(ecx, 0);
        info.bSSSE3 = bit(ecx, 9);
        info.bSSE41 = bit(ecx, 19);
        info.bSSE42 = bit(ecx, 20);
        info.bAES = bit(ecx, 25);
        info.bAVX = bit(ecx, 28);
        info.bFMA3 = bit(ecx, 12);
        // EBX bits 16 to 23 of leaf 1: an EBX of 0x00100800 gives 16.
        info.iLogicalCpuCount = (static_cast<unsigned>(ebx) >> 16) & 0xFF;
    }
    if (maxStd > 6) {
        read(regs, 7);
        const int ebx = regs[1];
        info.bSHA = bit(ebx, 29);
        info.bAVX2 = bit(ebx, 5);
        info.bAVX512F = bit(ebx, 16);
        info.bAVX512PF = bit(ebx, 26);
        info.bAVX512ER = bit(ebx, 27);
        info.bAVX512CD = bit(ebx, 28);
    }
    // Leaf 0x80000001 exists only when the highest extended leaf is above 0x80000000; the nested
    // test requires 0x80000006 in the same way.
    if (maxExt > 0x80000000u) {
        read(regs, static_cast<int>(0x80000001u));
        const int ecx = regs[2];
        info.bSSE4a = bit(ecx, 6);
        info.bXOP = bit(ecx, 11);
        info.bFMA4 = bit(ecx, 16);
        if (maxExt > 0x80000005u) {
            read(regs, static_cast<int>(0x80000006u));
            // Low byte of ECX in leaf 0x80000006 is the cache line size in bytes, such as 64.
            info.iCacheLineSize = regs[2] & 0xFF;
        }
    }
    return info;
}
