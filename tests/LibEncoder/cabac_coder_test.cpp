// The CABAC encoder against a decoder written here from the standard's
// arithmetic decoding process: random bin sequences must decode bin for bin,
// end exactly at the stop bit, and never write outside the given buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "EncCabac.h"
#include "cabacTestDecoder.h"

using namespace h265_codec;

namespace {

// The arithmetic decoding engine written from the standard's decoding process.
typedef cabac_test::CabacTestDecoder RefCabacDecoder;

// Gives the tests access to the engine's registers.
class CabacProbe : public CEncCabacEngine {
public:
    void setRange(uint32_t r) { m_uiRange = r; }
    void setLow(uint32_t l) { m_uiLow = l; }
    uint32_t low() const { return m_uiLow; }
    uint32_t range() const { return m_uiRange; }
    int32_t bitsLeft() const { return m_iBitsLeft; }
    int32_t pending() const { return m_iPending; }
    // Whether the flush will add a carry to the bytes already decided.
    bool flushCarries() const { return (m_uiLow >> (32 - m_iBitsLeft)) != 0; }
};

enum OpKind { kCtx, kBypass, kBypassGroup, kBypassLt8, kTerm0 };
struct Op {
    OpKind kind;
    int ctx;        // context index for kCtx
    uint32_t bins;  // bin (0/1) or group value
    int n;          // group size
};

std::vector<Op> randomOps(std::mt19937& rng, int count, const uint8_t* ctx) {
    std::vector<Op> ops;
    std::uniform_int_distribution<int> kindDist(0, 99), ctxDist(0, kNumCabacContexts - 1);
    const bool skewed = rng() & 1;  // mostly MPS bins: drives states high
    for (int i = 0; i < count; ++i) {
        const int k = kindDist(rng);
        Op op{kCtx, 0, 0, 1};
        if (k < 60) {
            op.ctx = ctxDist(rng);
            const int mps = ctx[op.ctx] & 1;
            op.bins = skewed ? ((rng() % 16) ? mps : 1 - mps) : (rng() & 1);
        } else if (k < 75) {
            op.kind = kBypass;
            op.bins = rng() & 1;
        } else if (k < 88) {
            op.kind = kBypassGroup;
            op.n = 1 + static_cast<int>(rng() % 32);
            op.bins = op.n == 32 ? static_cast<uint32_t>(rng()) : static_cast<uint32_t>(rng()) & ((1u << op.n) - 1);
        } else if (k < 96) {
            op.kind = kBypassLt8;
            op.n = 1 + static_cast<int>(rng() % 8);
            op.bins = static_cast<uint32_t>(rng()) & ((1u << op.n) - 1);
        } else {
            op.kind = kTerm0;
        }
        ops.push_back(op);
    }
    return ops;
}

void encodeOps(CEncCabacEngine& enc, const std::vector<Op>& ops) {
    for (const Op& op : ops) {
        switch (op.kind) {
            case kCtx: enc.EncodeBin(op.ctx, op.bins); break;
            case kBypass: enc.EncodeBinBypass(op.bins ? 0xFFFFFFFFu : 0u); break;
            case kBypassGroup: enc.EncodeBinsBypass(op.bins, op.n); break;
            case kBypassLt8: enc.EncodeBinsBypass_lt8(op.bins, op.n); break;
            case kTerm0: enc.EncodeTerminatingBit(0); break;
        }
    }
}

// Decodes ops from the substream and checks every bin, the final
// terminating bin, the stop bit position and the zero padding.
void expectDecodes(const std::vector<uint8_t>& stream, const uint8_t* startCtx, const std::vector<Op>& ops,
                   const uint8_t* endCtx, uint32_t startRange = 510) {
    ASSERT_FALSE(stream.empty());
    RefCabacDecoder dec(stream.data(), stream.size(), startCtx, startRange);
    for (size_t i = 0; i < ops.size(); ++i) {
        const Op& op = ops[i];
        uint32_t got = 0;
        switch (op.kind) {
            case kCtx: got = static_cast<uint32_t>(dec.decodeBin(op.ctx)); break;
            case kBypass: got = static_cast<uint32_t>(dec.decodeBypass()); break;
            case kBypassGroup:
            case kBypassLt8:
                for (int b = 0; b < op.n; ++b) got = (got << 1) | static_cast<uint32_t>(dec.decodeBypass());
                break;
            case kTerm0: got = static_cast<uint32_t>(dec.decodeTerminate()); break;
        }
        ASSERT_EQ(got, op.bins) << "op " << i << " kind " << op.kind;
    }
    ASSERT_EQ(dec.decodeTerminate(), 1);
    EXPECT_EQ(dec.overread(), 0u);
    // The last bit the decoder read is the stop bit; only zeros follow it,
    // and the stream ends in the byte that holds it.
    const size_t stop = dec.bitPos() - 1;
    EXPECT_EQ((stream[stop >> 3] >> (7 - (stop & 7))) & 1, 1);
    EXPECT_EQ(stream.size(), stop / 8 + 1);
    for (size_t p = stop + 1; p < stream.size() * 8; ++p) {
        ASSERT_EQ((stream[p >> 3] >> (7 - (p & 7))) & 1, 0) << "padding bit " << p;
    }
    EXPECT_EQ(0, std::memcmp(dec.contexts(), endCtx, kNumCabacContexts));
}

// Bypass bins that keep a point of the output scale strictly inside the
// interval for up to n bins (the bytes above the point stay undecided), then
// optionally one more bin that leaves the interval at or above the point (a
// carry into the pending bytes) or at or below it.
enum StraddleEnd { kKeepStraddling, kEndAbove, kEndBelow };
std::vector<Op> straddleOps(const CabacProbe& enc, int n, StraddleEnd end) {
    const uint64_t low = enc.low(), range = enc.range();
    // The point: the multiple of the largest power of two in (low, low + range).
    uint64_t point = 0;
    for (int j = 40; j >= 0; --j) {
        point = ((low + range - 1) >> j) << j;
        if (point > low) break;
    }
    uint64_t d = point - low;  // distance of the point above low, 0 < d < range
    std::vector<Op> ops;
    auto bin = [&](uint32_t b) {
        ops.push_back(Op{kBypass, 0, b, 1});
        d = 2 * d - b * range;
    };
    // 2d == range: the next bin would put the point on the interval's edge.
    for (int i = 0; i < n && 2 * d != range; ++i) bin(2 * d > range);
    if (end == kEndAbove) {
        while (2 * d > range) bin(1);
        ops.push_back(Op{kBypass, 0, 1, 1});  // new low = 2 point + range - 2d
    } else if (end == kEndBelow) {
        while (2 * d < range) bin(0);
        ops.push_back(Op{kBypass, 0, 0, 1});  // new high = 2 point + range - 2d
    }
    return ops;
}

std::vector<uint8_t> finish(CEncCabacEngine& enc) {
    enc.EncodeTerminatingBit(1);
    enc.EncodeFlush();
    EXPECT_FALSE(enc.isOverflow());
    return std::vector<uint8_t>(enc.getBufStart(), enc.getOutPtr());
}

void randomContexts(std::mt19937& rng, uint8_t* ctx) {
    for (int i = 0; i < kNumCabacContexts; ++i) ctx[i] = static_cast<uint8_t>(rng() % 126);  // states 0..62
}

class CabacCoder : public testing::Test {
protected:
    static void SetUpTestSuite() { CComCabacEngine::H265_CabacGlobeInit(); }
    std::vector<uint8_t> m_buf = std::vector<uint8_t>(1 << 16);
};

}  // namespace

TEST_F(CabacCoder, RandomBinSequencesDecode) {
    std::mt19937 rng(12345);
    for (int seq = 0; seq < 3000; ++seq) {
        SCOPED_TRACE(testing::Message() << "sequence " << seq);
        CEncCabacEngine enc;
        uint8_t start[kNumCabacContexts];
        if (seq % 3 == 0) {
            enc.initSlice(seq % 2 ? kSliceTypeP : kSliceTypeI, static_cast<int>(rng() % 52), m_buf.data(),
                          m_buf.data() + m_buf.size());
        } else {
            randomContexts(rng, start);
            enc.initSliceWPP(start, m_buf.data(), m_buf.data() + m_buf.size());
        }
        enc.saveContext(start);
        const int count = seq % 10 == 0 ? static_cast<int>(rng() % 4) : static_cast<int>(rng() % 400);
        const std::vector<Op> ops = randomOps(rng, count, start);
        encodeOps(enc, ops);
        const std::vector<uint8_t> stream = finish(enc);
        ASSERT_NO_FATAL_FAILURE(expectDecodes(stream, start, ops, enc.getContexts()));
    }
}

TEST_F(CabacCoder, FlushCasesWithPendingBytesAndCarry) {
    // After random bins, bypass bins keep the interval around one point of
    // the output scale, so every byte above it stays pending (0x7F or 0x80
    // followed by 0xFF or 0x00); the terminating bin then carries over that
    // point or not, and the flush resolves the pending run.
    std::mt19937 rng(777);
    int carryAtFlush = 0, noCarryAtFlush = 0;
    for (int seq = 0; seq < 4000; ++seq) {
        SCOPED_TRACE(testing::Message() << "sequence " << seq);
        CabacProbe enc;
        uint8_t start[kNumCabacContexts];
        randomContexts(rng, start);
        enc.initSliceWPP(start, m_buf.data(), m_buf.data() + m_buf.size());
        std::vector<Op> ops = randomOps(rng, static_cast<int>(rng() % 8), start);
        encodeOps(enc, ops);
        const std::vector<Op> run = straddleOps(enc, 20 + static_cast<int>(rng() % 40), static_cast<StraddleEnd>(seq % 3));
        encodeOps(enc, run);
        ops.insert(ops.end(), run.begin(), run.end());
        enc.EncodeTerminatingBit(1);
        carryAtFlush += enc.pending() > 0 && enc.flushCarries();
        noCarryAtFlush += enc.pending() > 0 && !enc.flushCarries();
        enc.EncodeFlush();
        ASSERT_FALSE(enc.isOverflow());
        const std::vector<uint8_t> stream(enc.getBufStart(), enc.getOutPtr());
        ASSERT_NO_FATAL_FAILURE(expectDecodes(stream, start, ops, enc.getContexts()));
    }
    // Both ways of resolving pending bytes at the flush occurred.
    EXPECT_GT(carryAtFlush, 100);
    EXPECT_GT(noCarryAtFlush, 100) << carryAtFlush;
}

TEST_F(CabacCoder, OnlyTerminatingBinFlushesToFe80) {
    CEncCabacEngine enc;
    enc.initSlice(kSliceTypeI, 26, m_buf.data(), m_buf.data() + m_buf.size());
    const std::vector<uint8_t> stream = finish(enc);
    EXPECT_EQ(stream, (std::vector<uint8_t>{0xFE, 0x80}));
}

TEST_F(CabacCoder, CarryThroughLongRunOfFF) {
    // From the reset the interval [0, 510) holds the point 256 of the 9-bit
    // scale; bypass bins that keep it inside give a first byte 0x7F and then
    // 0xFF bytes that all stay pending.  Leaving the interval above the point
    // carries through the whole run (0x80 and zeros), below it lets the run
    // out as 0xFF.
    struct Case { const char* name; bool carry; uint8_t first; uint8_t run; };
    const Case cases[] = {{"carry", true, 0x80, 0x00}, {"no carry", false, 0x7F, 0xFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(99);
        CabacProbe enc;
        uint8_t start[kNumCabacContexts];
        randomContexts(rng, start);
        enc.initSliceWPP(start, m_buf.data(), m_buf.data() + m_buf.size());
        const int runBytes = 1000;
        std::vector<Op> ops = straddleOps(enc, 8 * runBytes + 12, c.carry ? kEndAbove : kEndBelow);
        encodeOps(enc, ops);
        const std::vector<Op> tail = randomOps(rng, 50, start);
        encodeOps(enc, tail);
        ops.insert(ops.end(), tail.begin(), tail.end());
        const std::vector<uint8_t> stream = finish(enc);
        ASSERT_GT(stream.size(), static_cast<size_t>(runBytes));
        EXPECT_EQ(stream[0], c.first);
        for (int i = 1; i < runBytes; ++i) ASSERT_EQ(stream[i], c.run) << "byte " << i;
        ASSERT_NO_FATAL_FAILURE(expectDecodes(stream, start, ops, enc.getContexts()));
    }
}

TEST_F(CabacCoder, GroupedBypassEqualsSingleBins) {
    // 32 bins (no shift by 32), 20 bins (8 + 8 + 4) and 1..8 bins in one step
    // give the same bytes as the same bins coded one by one.
    struct Case { uint32_t bins; int n; bool lt8; };
    const Case cases[] = {{0xFFFFFFFFu, 32, false}, {0x80000001u, 32, false}, {0xABCDEu, 20, false},
                          {0x1u, 1, false},         {0xFFu, 8, true},          {0x5u, 3, true},
                          {0x1FFu, 9, false},       {0u, 32, false}};
    std::vector<uint8_t> other(m_buf.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.bins << " n " << std::dec << c.n);
        for (int prefix = 0; prefix < 16; ++prefix) {
            CEncCabacEngine grouped, single;
            grouped.initSlice(kSliceTypeI, 30, m_buf.data(), m_buf.data() + m_buf.size());
            single.initSlice(kSliceTypeI, 30, other.data(), other.data() + other.size());
            for (int i = 0; i < prefix; ++i) {  // vary the register alignment
                grouped.EncodeBin(i, i & 1);
                single.EncodeBin(i, i & 1);
            }
            for (int rep = 0; rep < 3; ++rep) {
                if (c.lt8) {
                    grouped.EncodeBinsBypass_lt8(c.bins, c.n);
                } else {
                    grouped.EncodeBinsBypass(c.bins, c.n);
                }
                for (int b = c.n - 1; b >= 0; --b) single.EncodeBinBypass(0u - ((c.bins >> b) & 1));
            }
            EXPECT_EQ(finish(grouped), finish(single));
        }
    }
}

TEST_F(CabacCoder, CarryNeverTouchesByteBeforeSubstream) {
    // Two substreams back to back in one buffer: the second one's carries
    // (forced here at its very first byte) must not change the first one.
    std::mt19937 rng(4242);
    for (int seq = 0; seq < 200; ++seq) {
        m_buf.assign(m_buf.size(), 0);
        m_buf[0] = 0xAB;
        CabacProbe enc;
        enc.initSlice(kSliceTypeP, 22, m_buf.data() + 1, m_buf.data() + m_buf.size());
        enc.setLow(0x1FF);  // low + range beyond the interval: the first byte carries
        for (int i = 0; i < 12 + seq % 20; ++i) enc.EncodeBinBypass(0xFFFFFFFFu);
        uint8_t ctx[kNumCabacContexts];
        enc.saveContext(ctx);
        encodeOps(enc, randomOps(rng, 50, ctx));
        enc.EncodeTerminatingBit(1);
        enc.EncodeFlush();
        ASSERT_EQ(m_buf[0], 0xAB) << "sequence " << seq;
    }
}

TEST_F(CabacCoder, NeverWritesPastItsBuffer) {
    std::mt19937 rng(31337);
    const size_t kGuard = 64;
    for (int seq = 0; seq < 300; ++seq) {
        SCOPED_TRACE(testing::Message() << "sequence " << seq);
        uint8_t start[kNumCabacContexts];
        randomContexts(rng, start);
        const std::vector<Op> ops = randomOps(rng, 200 + static_cast<int>(rng() % 300), start);
        CEncCabacEngine ref;
        ref.initSliceWPP(start, m_buf.data(), m_buf.data() + m_buf.size());
        encodeOps(ref, ops);
        const std::vector<uint8_t> full = finish(ref);
        // Exactly the needed size: same bytes, no overflow.  Smaller sizes
        // (including 0, where the flush alone does not fit): overflow
        // reported and nothing written outside the capacity.
        const size_t caps[] = {full.size(), full.size() - 1, full.size() / 2, 1, 0};
        for (size_t cap : caps) {
            std::vector<uint8_t> buf(cap + kGuard, 0xCD);
            CEncCabacEngine enc;
            enc.initSliceWPP(start, buf.data(), buf.data() + cap);
            encodeOps(enc, ops);
            enc.EncodeTerminatingBit(1);
            enc.EncodeFlush();
            EXPECT_EQ(enc.isOverflow(), cap < full.size()) << "capacity " << cap;
            EXPECT_LE(enc.getNumWrittenBytes(), cap);
            for (size_t i = cap; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xCD) << "capacity " << cap;
            if (cap == full.size()) {
                EXPECT_EQ(0, std::memcmp(buf.data(), full.data(), cap));
            }
        }
    }
}

TEST_F(CabacCoder, SubstreamContinuesInGrownBuffer) {
    // A substream moved to a larger buffer mid-way (as a growing substream
    // buffer does) ends with the same bytes as one coded in place.
    std::mt19937 rng(8080);
    uint8_t start[kNumCabacContexts];
    randomContexts(rng, start);
    const std::vector<Op> first = randomOps(rng, 300, start), second = randomOps(rng, 300, start);
    CEncCabacEngine ref;
    ref.initSliceWPP(start, m_buf.data(), m_buf.data() + m_buf.size());
    encodeOps(ref, first);
    encodeOps(ref, second);
    const std::vector<uint8_t> expect = finish(ref);

    std::vector<uint8_t> small(64), grown(1 << 15);
    CEncCabacEngine enc;
    enc.initSliceWPP(start, small.data(), small.data() + small.size());
    size_t i = 0;
    for (; i < first.size() && enc.getNumWrittenBytes() < 40; ++i) encodeOps(enc, {first[i]});
    ASSERT_FALSE(enc.isOverflow());
    std::copy(small.begin(), small.end(), grown.begin());
    enc.rebaseOutput(grown.data(), grown.data() + grown.size());
    encodeOps(enc, std::vector<Op>(first.begin() + static_cast<long>(i), first.end()));
    encodeOps(enc, second);
    EXPECT_EQ(finish(enc), expect);
}
