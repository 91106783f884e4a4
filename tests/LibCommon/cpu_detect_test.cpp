// Processor feature detection: the decoding of each CPUID leaf, fed through
// a fake reader, and the real processor's report.
#include <gtest/gtest.h>

#include <cstring>
#include <array>
#include <map>

#include "cpuDetect.h"

namespace {

// CPUID leaves of an imaginary processor; unlisted leaves read as zeros and
// every leaf read is recorded.
struct FakeCpu {
    std::map<uint32_t, std::array<int, 4>> leaves;
    std::map<uint32_t, int> reads;
    static void read(void* ctx, int* regs, int leaf) {
        auto* self = static_cast<FakeCpu*>(ctx);
        self->reads[uint32_t(leaf)]++;
        auto it = self->leaves.find(uint32_t(leaf));
        for (int i = 0; i < 4; ++i) regs[i] = it == self->leaves.end() ? 0 : it->second[i];
    }
    CPU_INFO_ALTER detect() { return cpu_feature_detect_with(&FakeCpu::read, this); }
};

constexpr int EAX = 0, EBX = 1, ECX = 2, EDX = 3;

// Which register bit of which leaf sets which flag.
struct FlagBit { const char* name; uint32_t leaf; int reg; int bit; uint8_t CPU_INFO_ALTER::*field; };
const FlagBit kFlagBits[] = {
    {"FPU", 1, EDX, 0, &CPU_INFO_ALTER::bFPU},        {"CMOV", 1, EDX, 15, &CPU_INFO_ALTER::bCMOV},
    {"MMX", 1, EDX, 23, &CPU_INFO_ALTER::bMMX},       {"SSE", 1, EDX, 25, &CPU_INFO_ALTER::bSSE},
    {"SSE2", 1, EDX, 26, &CPU_INFO_ALTER::bSSE2},     {"HTT", 1, EDX, 28, &CPU_INFO_ALTER::bHTT},
    {"SSE3", 1, ECX, 0, &CPU_INFO_ALTER::bSSE3},      {"SSSE3", 1, ECX, 9, &CPU_INFO_ALTER::bSSSE3},
    {"FMA3", 1, ECX, 12, &CPU_INFO_ALTER::bFMA3},     {"SSE41", 1, ECX, 19, &CPU_INFO_ALTER::bSSE41},
    {"SSE42", 1, ECX, 20, &CPU_INFO_ALTER::bSSE42},   {"AES", 1, ECX, 25, &CPU_INFO_ALTER::bAES},
    {"AVX", 1, ECX, 28, &CPU_INFO_ALTER::bAVX},       {"AVX2", 7, EBX, 5, &CPU_INFO_ALTER::bAVX2},
    {"AVX512F", 7, EBX, 16, &CPU_INFO_ALTER::bAVX512F}, {"AVX512PF", 7, EBX, 26, &CPU_INFO_ALTER::bAVX512PF},
    {"AVX512ER", 7, EBX, 27, &CPU_INFO_ALTER::bAVX512ER}, {"AVX512CD", 7, EBX, 28, &CPU_INFO_ALTER::bAVX512CD},
    {"SHA", 7, EBX, 29, &CPU_INFO_ALTER::bSHA},       {"SSE4a", 0x80000001, ECX, 6, &CPU_INFO_ALTER::bSSE4a},
    {"XOP", 0x80000001, ECX, 11, &CPU_INFO_ALTER::bXOP}, {"FMA4", 0x80000001, ECX, 16, &CPU_INFO_ALTER::bFMA4},
};

int countFlags(const CPU_INFO_ALTER& info) {
    int n = 0;
    for (const FlagBit& f : kFlagBits) n += info.*f.field;
    return n;
}

// Each flag comes from exactly its own bit: set that one bit alone (with all
// leaves reachable) and only that flag turns on.
TEST(CpuDetect, EachFlagReadsItsOwnBit) {
    for (const FlagBit& f : kFlagBits) {
        FakeCpu cpu;
        cpu.leaves[0] = {7, 0, 0, 0};
        cpu.leaves[0x80000000] = {int(0x80000008), 0, 0, 0};
        cpu.leaves[f.leaf][f.reg] |= 1 << f.bit;
        const CPU_INFO_ALTER info = cpu.detect();
        EXPECT_EQ(info.*f.field, 1) << f.name;
        EXPECT_EQ(countFlags(info), 1) << f.name;
    }
}

TEST(CpuDetect, NoLeavesGiveDefaults) {
    FakeCpu cpu;  // highest basic leaf 0, highest extended leaf 0
    cpu.leaves[1] = {-1, -1, -1, -1};  // present but must not be read
    const CPU_INFO_ALTER info = cpu.detect();
    EXPECT_EQ(info.iLogicalCpuCount, 1);
    EXPECT_EQ(info.iCacheLineSize, 16);
    EXPECT_EQ(countFlags(info), 0);
    EXPECT_EQ(cpu.reads.count(1), 0u);
}

// Leaf 7 only when the highest basic leaf is above 6; leaf 0x80000006 only
// when the highest extended leaf is above 0x80000005.
TEST(CpuDetect, LeafLimitsAreRespected) {
    struct Case { int maxBasic; uint32_t maxExt; bool leaf7; bool ext1; int lineSize; };
    const Case cases[] = {
        {6, 0x80000005, false, true, 16},
        {7, 0x80000006, true, true, 64},
        {1, 0x80000000, false, false, 16},
        {0x0d, 0x80000008, true, true, 64},
    };
    for (const Case& c : cases) {
        FakeCpu cpu;
        cpu.leaves[0] = {c.maxBasic, 0, 0, 0};
        cpu.leaves[0x80000000] = {int(c.maxExt), 0, 0, 0};
        cpu.leaves[7] = {0, -1, 0, 0};
        cpu.leaves[0x80000001] = {0, 0, -1, 0};
        cpu.leaves[0x80000006] = {0, 0, 0x01006040, 0};  // line size 0x40
        const CPU_INFO_ALTER info = cpu.detect();
        EXPECT_EQ(info.bAVX2, c.leaf7 ? 1 : 0) << c.maxBasic;
        EXPECT_EQ(info.bSHA, c.leaf7 ? 1 : 0) << c.maxBasic;
        EXPECT_EQ(info.bXOP, c.ext1 ? 1 : 0) << std::hex << c.maxExt;
        EXPECT_EQ(info.iCacheLineSize, c.lineSize) << std::hex << c.maxExt;
    }
}

TEST(CpuDetect, LogicalProcessorCount) {
    for (auto [ebx, expected] : {std::pair{0x00000000, 1}, {0x00100000, 16}, {0x01ff0000, 255}, {0x0f00ffff, 1}}) {
        FakeCpu cpu;
        cpu.leaves[0] = {1, 0, 0, 0};
        cpu.leaves[1] = {0, ebx, 0, 0};
        EXPECT_EQ(cpu.detect().iLogicalCpuCount, expected) << std::hex << ebx;
    }
}

// The machine the tests run on: the library is built for SSE4.1, so the
// three kernel-choosing flags are set, and they agree with the compiler's view.
TEST(CpuDetect, RealProcessor) {
    const CPU_INFO_ALTER info = cpu_feature_detect_alter();
    EXPECT_EQ(info.bSSE2, __builtin_cpu_supports("sse2") ? 1 : 0);
    EXPECT_EQ(info.bSSSE3, __builtin_cpu_supports("ssse3") ? 1 : 0);
    EXPECT_EQ(info.bSSE41, __builtin_cpu_supports("sse4.1") ? 1 : 0);
    EXPECT_EQ(info.bAVX2, __builtin_cpu_supports("avx2") ? 1 : 0);
    EXPECT_EQ(info.bSSE41, 1);
    EXPECT_GE(info.iLogicalCpuCount, 1);
    EXPECT_GE(info.iCacheLineSize, 16);
    int regs[4];
    cpuid(regs, 0);
    EXPECT_GE(regs[0], 1);
    char vendor[13] = {};
    std::memcpy(vendor, &regs[1], 4);
    std::memcpy(vendor + 4, &regs[3], 4);
    std::memcpy(vendor + 8, &regs[2], 4);
    EXPECT_GT(std::strlen(vendor), 0u);
}

}  // namespace
