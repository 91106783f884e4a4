// The converter's own processor feature detection; it decides whether the
// colour converters run their SSE2 row kernels.
#pragma once

#include "cpuDetect.h"

// Executes CPUID with EAX = leaf, ECX = 0; regs receive EAX, EBX, ECX, EDX.
void cpuid_zolvex(int regs[4], int leaf);

// Reads the processor's features (same leaves and bits as the encoder's
// detection); cannot fail.
CPU_INFO_ALTER cpu_feature_detect_alter_zolvex();

// The decoding behind cpu_feature_detect_alter_zolvex with the instruction
// replaced by `reader` (called with `context`, the register array and the
// leaf), so tests can feed the leaves of processors they do not run on.
typedef void (*CpuidLeafReader)(void* context, int regs[4], int leaf);
CPU_INFO_ALTER cpu_feature_detect_alter_zolvex_with(CpuidLeafReader reader, void* context);
