// The converter's CPU detection: the real processor, and the decoding of
// fabricated CPUID leaves (bit positions, which leaves are read).
#include "cpu_zolvex.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <vector>

namespace {

TEST(CpuZolvex, ReportsSse2AndSaneFigures) {
    // The expected 1s for SSE2, SSE, FPU and MMX hold only on a host processor that has these
    // features, since this test reads the real CPU rather than fabricated leaves.
    const CPU_INFO_ALTER info = cpu_feature_detect_alter_zolvex();
    EXPECT_EQ(info.bSSE2, 1);
    EXPECT_EQ(info.bSSE, 1);
    EXPECT_EQ(info.bFPU, 1);
    EXPECT_EQ(info.bMMX, 1);
    // Feature implications that hold on every processor.
    EXPECT_TRUE(!info.bSSE41 || info.bSSSE3);
    EXPECT_TRUE(!info.bAVX2 || info.bAVX);

    int regs[4];
    cpuid_zolvex(regs, 0);
    EXPECT_GE(regs[0], 1) << "highest standard leaf";
    // The vendor string (EBX, EDX, ECX) is printable ASCII.
    char vendor[13] = {};
    std::memcpy(vendor, &regs[1], 4);
    std::memcpy(vendor + 4, &regs[3], 4);
    std::memcpy(vendor + 8, &regs[2], 4);
    // Each of the twelve bytes must lie in 32..126, the printable ASCII range.
    for (int i = 0; i < 12; ++i) EXPECT_TRUE(vendor[i] >= 32 && vendor[i] < 127) << vendor;
    cpuid_zolvex(regs, 1);
    // Bit 26 of leaf 1 EDX is the bit the table below maps to bSSE2, so this cross-checks the
    // decoded flag against the raw register.
    EXPECT_EQ((regs[3] >> 26) & 1, 1) << "leaf 1 EDX bit 26";
}

// A processor made of fixed CPUID leaves; leaves it does not hold read as 0.
struct FakeCpu {
    std::map<unsigned, std::array<int, 4>> leaves;
    // Every leaf requested, in call order, with duplicates kept; the second test checks it so that
    // no leaf beyond the reported maximum is touched.
    std::vector<unsigned> read;
    // The context passed along with this reader must point to a FakeCpu.
    static void reader(void* context, int regs[4], int leaf) {
        auto* cpu = static_cast<FakeCpu*>(context);
        cpu->read.push_back(unsigned(leaf));
        auto it = cpu->leaves.find(unsigned(leaf));
        // A leaf absent from the map yields four zero registers; for example, leaving out leaf 7
        // turns off AVX2 and every AVX-512 flag.
        for (int i = 0; i < 4; ++i) regs[i] = it == cpu->leaves.end() ? 0 : it->second[i];
    }
    CPU_INFO_ALTER detect() { return cpu_feature_detect_alter_zolvex_with(reader, this); }
};

// Values 0..3 index the four-register array in the same order that reader fills regs.
enum Reg { EAX, EBX, ECX, EDX };

// Each flag comes from one bit of one register of one leaf: set that bit
// alone and only that flag may turn on.
TEST(CpuZolvex, EachFlagComesFromItsOwnBit) {
    const struct {
        const char* name;
        unsigned leaf;
        Reg reg;
        int bit;
        // A pointer to member lets one loop read any flag as info.*flag.
        uint8_t CPU_INFO_ALTER::*flag;
    } cases[] = {
        {"MMX", 1, EDX, 23, &CPU_INFO_ALTER::bMMX},      {"FPU", 1, EDX, 0, &CPU_INFO_ALTER::bFPU},
        {"HTT", 1, EDX, 28, &CPU_INFO_ALTER::bHTT},      {"CMOV", 1, EDX, 15, &CPU_INFO_ALTER::bCMOV},
        {"SSE", 1, EDX, 25, &CPU_INFO_ALTER::bSSE},      {"SSE2", 1, EDX, 26, &CPU_INFO_ALTER::bSSE2},
        {"SSE3", 1, ECX, 0, &CPU_INFO_ALTER::bSSE3},     {"SSSE3", 1, ECX, 9, &CPU_INFO_ALTER::bSSSE3},
        {"SSE4.1", 1, ECX, 19, &CPU_INFO_ALTER::bSSE41}, {"SSE4.2", 1, ECX, 20, &CPU_INFO_ALTER::bSSE42},
        {"AES", 1, ECX, 25, &CPU_INFO_ALTER::bAES},      {"AVX", 1, ECX, 28, &CPU_INFO_ALTER::bAVX},
        {"FMA3", 1, ECX, 12, &CPU_INFO_ALTER::bFMA3},    {"SHA", 7, EBX, 29, &CPU_INFO_ALTER::bSHA},
        {"AVX2", 7, EBX, 5, &CPU_INFO_ALTER::bAVX2},     {"AVX512F", 7, EBX, 16, &CPU_INFO_ALTER::bAVX512F},
        {"AVX512PF", 7, EBX, 26, &CPU_INFO_ALTER::bAVX512PF},
        {"AVX512ER", 7, EBX, 27, &CPU_INFO_ALTER::bAVX512ER},
        {"AVX512CD", 7, EBX, 28, &CPU_INFO_ALTER::bAVX512CD},
        {"SSE4a", 0x80000001u, ECX, 6, &CPU_INFO_ALTER::bSSE4a},
        {"XOP", 0x80000001u, ECX, 11, &CPU_INFO_ALTER::bXOP},
        {"FMA4", 0x80000001u, ECX, 16, &CPU_INFO_ALTER::bFMA4},
    };
    for (const auto& c : cases) {
        FakeCpu cpu;
        // Leaf 0 reports 7 as the highest standard leaf, and 0x80000000 reports 0x80000008 as the
        // highest extended leaf, so every leaf in the table is in range.
        cpu.leaves[0] = {7, 0, 0, 0};
        cpu.leaves[0x80000000u] = {int(0x80000008u), 0, 0, 0};
        // operator[] creates the leaf zeroed and sets a single bit; for SSE2 that is leaf 1 EDX =
        // 1 << 26 = 0x04000000.
        cpu.leaves[c.leaf][c.reg] = int(1u << c.bit);
        const CPU_INFO_ALTER info = cpu.detect();
        // Comparing entry addresses singles out the current case, so exactly one flag may be 1;
        // two flags decoded from the same bit would fail here.
        for (const auto& other : cases)
            EXPECT_EQ(info.*other.flag, &other == &c ? 1 : 0) << "bit of " << c.name << " read as " << other.name;
    }
}

// Leaves beyond the highest one the processor reports are never read.
TEST(CpuZolvex, ReadsOnlyTheLeavesTheProcessorReports) {
    const struct {
        const char* name;
        // An int, so the "negative highest leaf" case can pass 0x80000001 as a negative value,
        // which must count as reporting no standard leaves.
        int maxStd;
        unsigned maxExt;
        bool leaf1, leaf7, ext1, ext6;
    } cases[] = {
        {"everything", 7, 0x80000008u, true, true, true, true},
        {"no leaf 7", 6, 0x80000008u, true, false, true, true},
        {"no standard leaves", 0, 0x80000008u, false, false, true, true},
        {"negative highest leaf", int(0x80000001u), 0x80000008u, false, false, true, true},
        {"no cache leaf", 7, 0x80000005u, true, true, true, false},
        {"no extended leaves", 7, 0x80000000u, true, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCpu cpu;
        cpu.leaves[0] = {c.maxStd, 0, 0, 0};
        cpu.leaves[0x80000000u] = {int(c.maxExt), 0, 0, 0};
        // Bits 23..16 of EBX hold 0xAB, which is 171.
        cpu.leaves[1] = {0, 0x00ab0000, 1 << 19, 1 << 26};   // 171 logical processors, SSE4.1, SSE2
        cpu.leaves[7] = {0, 1 << 5, 0, 0};                   // AVX2
        cpu.leaves[0x80000001u] = {0, 0, 1 << 6, 0};         // SSE4a
        // The low byte of ECX, 0x40, is the 64.
        cpu.leaves[0x80000006u] = {0, 0, 0x12345640, 0};     // 64-byte lines
        const CPU_INFO_ALTER info = cpu.detect();
        EXPECT_EQ(info.bSSE2, c.leaf1);
        EXPECT_EQ(info.bSSE41, c.leaf1);
        // These are the fallbacks when the leaf cannot be read: a count of 1 without leaf 1, and a
        // 16-byte line without 0x80000006.
        EXPECT_EQ(info.iLogicalCpuCount, c.leaf1 ? 171 : 1);
        EXPECT_EQ(info.bAVX2, c.leaf7);
        EXPECT_EQ(info.bSSE4a, c.ext1);
        EXPECT_EQ(info.iCacheLineSize, c.ext6 ? 64 : 16);
        // Each check is an implication: a leaf may appear in read only if its case marks it as
        // reported, while leaves 0 and 0x80000000 may always be read.
        for (unsigned leaf : cpu.read) {
            EXPECT_TRUE(leaf != 1 || c.leaf1);
            EXPECT_TRUE(leaf != 7 || c.leaf7);
            EXPECT_TRUE(leaf != 0x80000001u || c.ext1);
            EXPECT_TRUE(leaf != 0x80000006u || c.ext6);
        }
    }
}

}  // namespace
