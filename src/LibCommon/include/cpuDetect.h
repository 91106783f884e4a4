// Processor feature detection.  Only bSSE2, bSSSE3 and bSSE41 choose kernels;
// the other fields are informative.
#pragma once

#include <cstdint>

struct CPU_INFO_ALTER {
    int32_t iLogicalCpuCount;
    int32_t iCacheLineSize;
    uint8_t bMMX;
    uint8_t bFPU;
    uint8_t bHTT;
    uint8_t bCMOV;
    uint8_t bSSE;
    uint8_t bSSE2;
    uint8_t bSSE3;
    uint8_t bSSSE3;
    uint8_t bSSE41;
    uint8_t bSSE42;
    uint8_t bSSE4a;
    uint8_t bAES;
    uint8_t bSHA;
    uint8_t bAVX;
    uint8_t bXOP;
    uint8_t bFMA3;
    uint8_t bFMA4;
    uint8_t bAVX2;
    uint8_t bAVX512F;
    uint8_t bAVX512PF;
    uint8_t bAVX512ER;
    uint8_t bAVX512CD;
};

// Executes CPUID with EAX = leaf, ECX = 0; regs receive EAX, EBX, ECX, EDX.
void cpuid(int* regs, int leaf);

// Reads the processor's features; cannot fail.
CPU_INFO_ALTER cpu_feature_detect_alter();

// The decoding of the CPUID leaves behind cpu_feature_detect_alter, with the
// instruction replaced by `reader` (called with `context`, the register array
// and the leaf).  Lets tests feed the leaves of processors they do not run on.
using CpuidReader = void (*)(void* context, int* regs, int leaf);
CPU_INFO_ALTER cpu_feature_detect_with(CpuidReader reader, void* context);
