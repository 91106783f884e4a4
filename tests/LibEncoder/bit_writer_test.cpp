// The RBSP bit writer against a reference bit string: fixed-length fields,
// ue/se codes, word boundaries of the 64-bit cache, trailing bits, buffer
// capacity and growth, and the object pool of writers.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "encBitStreamWrite.h"

using namespace h265_codec;

namespace {

// Bits as a '0'/'1' string, most significant first.
std::string bitsOf(uint64_t value, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; --i) s += ((value >> i) & 1) ? '1' : '0';
    return s;
}

std::string ueBits(uint64_t v) {
    int len = 0;
    while (((v + 1) >> len) > 1) ++len;
    return std::string(len, '0') + bitsOf(v + 1, len + 1);
}

std::string seBits(int64_t v) { return ueBits(v > 0 ? 2 * v - 1 : -2 * v); }

// The RBSP the writer must produce for a bit string: stop bit, zero padding.
std::vector<uint8_t> rbspOf(std::string bits) {
    bits += '1';
    while (bits.size() % 8) bits += '0';
    std::vector<uint8_t> out;
    for (size_t i = 0; i < bits.size(); i += 8) out.push_back(static_cast<uint8_t>(std::stoi(bits.substr(i, 8), nullptr, 2)));
    return out;
}

std::vector<uint8_t> closeAndRead(CBitStreamWriter& w) {
    w.WriteRbspTrailingBits();
    EXPECT_FALSE(w.isOverflow());
    return std::vector<uint8_t>(w.getBuffer(), w.getBuffer() + w.getByteLength());
}

class BitWriter : public testing::Test {
protected:
    void SetUp() override {
        m_pool = createMemPool();
        ASSERT_NE(m_pool, nullptr);
    }
    void TearDown() override { deleteMemPool(m_pool); }
    bool poolHasBlocksInUse() const {
        for (int k = 0; k < kMemPoolClassNum; ++k) {
            if (m_pool->apUsedList[k]) return true;
        }
        return false;
    }
    TMemPool* m_pool = nullptr;
};

}  // namespace

TEST_F(BitWriter, UeCodes) {
    struct Case { uint32_t v; std::string bits; };
    const Case cases[] = {
        {0, "1"},
        {1, "010"},
        {2, "011"},
        {3, "00100"},
        {6, "00111"},
        {7, "0001000"},
        {254, "000000011111111"},
        {255, "00000000100000000"},
        {256, "00000000100000001"},
        {65534, std::string(15, '0') + "1" + std::string(15, '1')},
        {0x7FFFFFFEu, std::string(30, '0') + "1" + std::string(30, '1')},
        {0x7FFFFFFFu, std::string(31, '0') + "1" + std::string(31, '0')},  // 63 bits
        {0xFFFFFFFEu, std::string(31, '0') + "1" + std::string(31, '1')},
        {0xFFFFFFFFu, std::string(32, '0') + "1" + std::string(32, '0')},  // 65 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ue(" << c.v << ")");
        ASSERT_EQ(ueBits(c.v), c.bits);  // the reference itself
        for (int lead = 0; lead < 64; lead += 7) {  // at every cache position
            CBitStreamWriter w(m_pool);
            ASSERT_EQ(w.AllocBuffer(64), H265_OK);
            for (int i = 0; i < lead; ++i) w.WriteFlag(i & 1);
            w.WriteUeBig(c.v);
            std::string expect;
            for (int i = 0; i < lead; ++i) expect += (i & 1) ? '1' : '0';
            EXPECT_EQ(closeAndRead(w), rbspOf(expect + c.bits)) << "after " << lead << " bits";
        }
    }
    // The inline form for 0..255 equals the general one.
    for (uint32_t v = 0; v < 256; ++v) {
        CBitStreamWriter a(m_pool), b(m_pool);
        ASSERT_EQ(a.AllocBuffer(16), H265_OK);
        ASSERT_EQ(b.AllocBuffer(16), H265_OK);
        a.WriteUe(v);
        b.WriteUeBig(v);
        const std::vector<uint8_t> inlineForm = closeAndRead(a);
        EXPECT_EQ(inlineForm, closeAndRead(b)) << v;
        EXPECT_EQ(inlineForm, rbspOf(ueBits(v))) << v;
    }
}

TEST_F(BitWriter, SeCodes) {
    struct Case { int32_t v; std::string bits; };
    const Case cases[] = {
        {0, "1"}, {1, "010"}, {-1, "011"}, {2, "00100"}, {-2, "00101"},
        {128, "00000000100000000"},   // mapped 255
        {-128, "00000000100000001"},  // mapped 256: beyond the inline range
        {-26, seBits(-26)},           // an init_qp_minus26 at QP 0
        {INT32_MAX, seBits(INT32_MAX)},
        {INT32_MIN + 1, seBits(static_cast<int64_t>(INT32_MIN) + 1)},
        {INT32_MIN, std::string(32, '0') + "1" + std::string(31, '0') + "1"},
    };
    for (const Case& c : cases) {
        CBitStreamWriter w(m_pool);
        ASSERT_EQ(w.AllocBuffer(32), H265_OK);
        w.WriteSe(c.v);
        EXPECT_EQ(closeAndRead(w), rbspOf(c.bits)) << "se(" << c.v << ")";
    }
}

TEST_F(BitWriter, WordBoundariesAndTrailingBits) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> fields;  // (value, bits)
        uint32_t bitsLeftBeforeClose;
        std::vector<uint8_t> rbsp;
    };
    const Case cases[] = {
        // Exactly filling the cache stores the word and empties the cache.
        {"fill 64", {{0xDEADBEEF, 32}, {0x01234567, 32}}, 64,
         {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x80}},
        // A field across the word boundary.
        {"straddle", {{0x7FFFFFFF, 31}, {0x0, 30}, {0x1F, 5}}, 62,
         {0xFF, 0xFF, 0xFF, 0xFE, 0x00, 0x00, 0x00, 0x07, 0xE0}},
        // The stop bit is the 64th bit: the RBSP ends with that word.
        {"stop bit is bit 64", {{0xABCDEF01, 32}, {0x7FFFFFFF, 31}}, 1,
         {0xAB, 0xCD, 0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}},
        // Last data bit on a byte boundary: a final 0x80 byte.
        {"byte boundary", {{0xA5, 8}}, 56, {0xA5, 0x80}},
        {"one bit", {{1, 1}}, 63, {0xC0}},
        {"empty", {}, 64, {0x80}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBitStreamWriter w(m_pool);
        ASSERT_EQ(w.AllocBuffer(64), H265_OK);
        for (const auto& f : c.fields) w.WriteBits(f.first, f.second);
        EXPECT_EQ(w.getBitsLeft(), c.bitsLeftBeforeClose);
        EXPECT_EQ(closeAndRead(w), c.rbsp);
        EXPECT_EQ(w.getBitsLeft(), 8u);  // closed
    }
}

TEST_F(BitWriter, RandomFieldSequences) {
    std::mt19937 rng(2024);
    CBitStreamWriter w(m_pool);
    ASSERT_EQ(w.AllocBuffer(2000), H265_OK);
    for (int seq = 0; seq < 500; ++seq) {
        w.Reset();
        std::string expect;
        const int fields = static_cast<int>(rng() % 120);
        for (int i = 0; i < fields; ++i) {
            switch (rng() % 5) {
                case 0: {
                    const uint32_t n = 1 + rng() % 32;
                    const uint32_t v = static_cast<uint32_t>(rng()) >> (32 - n);
                    w.WriteBits(v, n);
                    expect += bitsOf(v, static_cast<int>(n));
                    break;
                }
                case 1: {
                    const uint32_t f = rng() & 1;
                    w.WriteFlag(f);
                    expect += f ? "1" : "0";
                    break;
                }
                case 2: {
                    const uint32_t v = rng() % 256;
                    w.WriteUe(v);
                    expect += ueBits(v);
                    break;
                }
                case 3: {
                    const uint32_t v = static_cast<uint32_t>(rng()) >> (rng() % 32);
                    w.WriteUeBig(v);
                    expect += ueBits(v);
                    break;
                }
                default: {
                    const int32_t v = static_cast<int32_t>(rng() % 1000) - 500;
                    w.WriteSe(v);
                    expect += seBits(v);
                    break;
                }
            }
        }
        ASSERT_EQ(closeAndRead(w), rbspOf(expect)) << "sequence " << seq;
    }
}

TEST_F(BitWriter, CapacityIsNeverExceeded) {
    // Rounded up to whole words; bits beyond the capacity are dropped and
    // reported, the length never passes the capacity.
    CBitStreamWriter w(m_pool);
    ASSERT_EQ(w.AllocBuffer(13), H265_OK);
    EXPECT_EQ(w.getCapacity(), 16u);
    for (int i = 0; i < 127; ++i) w.WriteFlag(1);
    EXPECT_FALSE(w.isOverflow());
    EXPECT_EQ(closeAndRead(w), std::vector<uint8_t>(16, 0xFF));  // 127 ones and the stop bit
    w.Reset();
    for (int i = 0; i < 10; ++i) w.WriteBits(0xFFFFFFFF, 32);
    w.WriteRbspTrailingBits();
    EXPECT_TRUE(w.isOverflow());
    EXPECT_LE(w.getByteLength(), 16u);
    w.Reset();
    EXPECT_FALSE(w.isOverflow());

    // Without a buffer (negative size) every write is dropped and reported.
    CBitStreamWriter none(m_pool);
    EXPECT_EQ(none.AllocBuffer(-1), H265_ERR_FAIL);
    EXPECT_FALSE(none.isValid());
    for (int i = 0; i < 100; ++i) none.WriteUeBig(0x12345);
    none.WriteRbspTrailingBits();
    EXPECT_TRUE(none.isOverflow());
    EXPECT_EQ(none.getByteLength(), 0u);
}

TEST_F(BitWriter, AutoGrowKeepsWrittenBits) {
    CBitStreamWriter w(m_pool);
    ASSERT_EQ(w.AllocBuffer(8), H265_OK);
    std::string expect;
    for (int i = 0; i < 3; ++i) {
        w.WriteBits(0x89ABCDEF, 32);
        expect += bitsOf(0x89ABCDEF, 32);
        w.WriteBits(0x5, 3);
        expect += "101";
        ASSERT_EQ(w.AutoGrow(), H265_OK);
    }
    EXPECT_EQ(w.getCapacity(), 64u);
    EXPECT_EQ(closeAndRead(w), rbspOf(expect));
}

TEST_F(BitWriter, ObjectPoolOfWriters) {
    {
        CBitStreamWriter* proto = new CBitStreamWriter(m_pool);
        ASSERT_EQ(proto->AllocBuffer(2000), H265_OK);
        CBitWriterPool pool(proto, 2);
        EXPECT_EQ(pool.freeCount(), 2u);
        // Three writers in use at once: the third is a copy of the first.
        CBitStreamWriter* w[3] = {pool.GetItem(), pool.GetItem(), pool.GetItem()};
        for (int i = 0; i < 3; ++i) {
            ASSERT_NE(w[i], nullptr);
            EXPECT_EQ(w[i]->getCapacity(), 2000u);
            w[i]->Reset();
        }
        EXPECT_NE(w[0]->getBuffer(), w[2]->getBuffer());
        EXPECT_NE(w[1]->getBuffer(), w[2]->getBuffer());
        for (int i = 0; i < 3; ++i) w[i]->WriteUeBig(static_cast<uint32_t>(1000 * i));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(closeAndRead(*w[i]), rbspOf(ueBits(1000 * i))) << i;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(pool.ReturnItem(w[i]), H265_OK);
        EXPECT_EQ(pool.ReturnItem(w[0]), H265_ERR_FAIL);  // returned twice
        EXPECT_TRUE(poolHasBlocksInUse());
    }
    // Destroying the object pool gave every writer's buffer back.
    EXPECT_FALSE(poolHasBlocksInUse());
}
