// Processor feature detection through the CPUID instruction.
#include "cpuDetect.h"

#include <cpuid.h>

// Runs CPUID with sub-leaf 0 and stores EAX, EBX, ECX and EDX in regs[0..3] in that order.
void cpuid(int* regs, int leaf) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(static_cast<unsigned>(leaf), 0u, a, b, c, d);
    regs[0] = static_cast<int>(a);
    regs[1] = static_cast<int>(b);
    regs[2] = static_cast<int>(c);
    regs[3] = static_cast<int>(d);
}

namespace {

// Returns bit n of a register as 0 or 1. The unsigned cast keeps a set bit 31 from shifting in
// sign bits.
inline uint8_t bit(int reg, int n) { return static_cast<uint8_t>((static_cast<uint32_t>(reg) >> n) & 1u); }

// Adapts the hardware CPUID to the CpuidReader shape, ignoring the context pointer.
void readHardware(void*, int* regs, int leaf) { cpuid(regs, leaf); }

}  // namespace

// Reads every leaf through the reader, so a caller can pass recorded register values instead of
// the hardware. If the relevant leaves are absent, one logical processor and a 16-byte cache line
// are kept.
CPU_INFO_ALTER cpu_feature_detect_with(CpuidReader reader, void* context) {
    CPU_INFO_ALTER info{};
    info.iLogicalCpuCount = 1;
    info.iCacheLineSize = 16;

    int regs[4] = {0, 0, 0, 0};
    reader(context, regs, 0);
    // Leaf 0 reports the highest basic leaf in EAX, and leaf 0x80000000 reports the highest
    // extended leaf.
    const int32_t maxBasic = regs[0];
    reader(context, regs, static_cast<int>(0x80000000u));
    const uint32_t maxExtended = static_cast<uint32_t>(regs[0]);

    if (maxBasic > 0) {
        reader(context, regs, 1);
        const int ebx = regs[1], ecx = regs[2], edx = regs[3];
        info.bFPU = bit(edx, 0);
        info.bCMOV = bit(edx, 15);
        info.bMMX = bit(edx, 23);
        info.bSSE = bit(edx, 25);
        info.bSSE2 = bit(edx, 26);
        info.bHTT = bit(edx, 28);
        info.bSSE3 = bit(ecx, 0);
        info.bSSSE3 = bit(ecx, 9);
        info.bFMA3 = bit(ecx, 12);
        info.bSSE41 = bit(ecx, 19);
        info.bSSE42 = bit(ecx, 20);
        info.bAES = bit(ecx, 25);
        info.bAVX = bit(ecx, 28);
        // EBX bits 16..23 of leaf 1 hold the logical processor count. A zero there falls back to
        // 1.
        const int logical = (static_cast<uint32_t>(ebx) >> 16) & 0xFF;
        info.iLogicalCpuCount = logical ? logical : 1;

        // Leaf 7 is read only when the highest basic leaf is at least 7.
        if (maxBasic > 6) {
            reader(context, regs, 7);
            const int ebx7 = regs[1];
            info.bAVX2 = bit(ebx7, 5);
            info.bAVX512F = bit(ebx7, 16);
            info.bAVX512PF = bit(ebx7, 26);
            info.bAVX512ER = bit(ebx7, 27);
            info.bAVX512CD = bit(ebx7, 28);
            info.bSHA = bit(ebx7, 29);
        }
    }

    if (maxExtended > 0x80000000u) {
        reader(context, regs, static_cast<int>(0x80000001u));
        const int ecx = regs[2];
        info.bSSE4a = bit(ecx, 6);
        info.bXOP = bit(ecx, 11);
        info.bFMA4 = bit(ecx, 16);
        // Leaf 0x80000006 is read only when it exists; the low byte of its ECX is the cache line
        // size.
        if (maxExtended > 0x80000005u) {
            reader(context, regs, static_cast<int>(0x80000006u));
            info.iCacheLineSize = regs[2] & 0xFF;
        }
    }
    return info;
}

CPU_INFO_ALTER cpu_feature_detect_alter() { return cpu_feature_detect_with(readHardware, nullptr); }
