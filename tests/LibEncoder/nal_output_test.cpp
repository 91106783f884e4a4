// NAL unit output: emulation prevention (a table of byte patterns, copies
// that continue across buffers, random data checked against an independent
// unescaper), output buffer sizing and growth, the parameter-set units, and
// the slice unit: its layout in front of the substreams, its record, the
// entry points as escaped substream sizes, and the refusal of substream
// sizes that lie outside their buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sliceStreamSupport.h"

using namespace h265_codec;
using namespace slice_test;

namespace {

typedef std::vector<uint8_t> Bytes;

Bytes escape(const Bytes& in, uint8_t& zeros) {
    Bytes out(in.size() + in.size() / 2 + 1, 0xEE);
    out.resize(copyWithEmulationPrevention(out.data(), in.data(), static_cast<uint32_t>(in.size()), zeros));
    return out;
}

// Removes every 03 that follows two zero bytes.
Bytes unescape(const Bytes& in) {
    Bytes out;
    int zeros = 0;
    for (uint8_t b : in) {
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

TEST(EmulationPrevention, TableOfPatterns) {
    struct Row {
        const char* name;
        uint8_t zerosIn;
        Bytes in, out;
        uint8_t zerosOut;
    };
    const Row rows[] = {
        {"00 00 00", 0, {0, 0, 0}, {0, 0, 3, 0}, 1},
        {"00 00 01", 0, {0, 0, 1}, {0, 0, 3, 1}, 0},
        {"00 00 02", 0, {0, 0, 2}, {0, 0, 3, 2}, 0},
        {"00 00 03", 0, {0, 0, 3}, {0, 0, 3, 3}, 0},
        {"00 00 04 stays", 0, {0, 0, 4}, {0, 0, 4}, 0},
        {"00 00 FF stays", 0, {0, 0, 0xFF}, {0, 0, 0xFF}, 0},
        {"single zero then 01", 0, {0, 1}, {0, 1}, 0},
        {"zeros at the end stay", 0, {0x80, 0, 0}, {0x80, 0, 0}, 2},
        {"empty keeps the count", 2, {}, {}, 2},
        {"count carried: 01 after two zeros", 2, {1, 0x40}, {3, 1, 0x40}, 0},
        {"count carried: one zero and 00 02", 1, {0, 2}, {0, 3, 2}, 0},
        {"count carried: 04 needs nothing", 2, {4}, {4}, 0},
        {"seven zeros", 0, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 3, 0, 0, 3, 0, 0, 3, 0}, 1},
        {"00 00 03 00 00 03", 0, {0, 0, 3, 0, 0, 3}, {0, 0, 3, 3, 0, 0, 3, 3}, 0},
        {"pattern at the start of a long run", 0, {0, 0, 1, 0, 0, 0, 0x11}, {0, 0, 3, 1, 0, 0, 3, 0, 0x11}, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        uint8_t zeros = r.zerosIn;
        EXPECT_EQ(escape(r.in, zeros), r.out);
        EXPECT_EQ(zeros, r.zerosOut);
    }
}

// A long zero run: one 03 after every second zero; the run unescapes back.
TEST(EmulationPrevention, LongZeroRun) {
    const Bytes run(1001, 0);
    uint8_t zeros = 0;
    const Bytes out = escape(run, zeros);
    EXPECT_EQ(out.size(), 1001u + 500u);  // the first two zeros need nothing, then one 03 per two
    EXPECT_EQ(unescape(out), run);
    EXPECT_EQ(zeros, 1);
}

// Random data rich in small bytes: the escaped form holds no 00 00 0x with
// x <= 2 and no 00 00 03 that is not an escape, unescapes to the input, and
// splitting the copy anywhere gives the same bytes.
TEST(EmulationPrevention, RandomDataRoundTripsAndSplitsAnywhere) {
    std::mt19937 rng(1234);
    for (int round = 0; round < 200; ++round) {
        Bytes in(1 + rng() % 300);
        for (uint8_t& b : in) b = rng() % 3 == 0 ? static_cast<uint8_t>(rng() % 5) : 0;
        uint8_t zeros = 0;
        const Bytes whole = escape(in, zeros);
        ASSERT_EQ(unescape(whole), in);
        for (size_t i = 2; i < whole.size(); ++i) {
            ASSERT_FALSE(whole[i - 2] == 0 && whole[i - 1] == 0 && whole[i] <= 2) << "at " << i;
        }
        const size_t cut = rng() % (in.size() + 1);
        uint8_t z2 = 0;
        Bytes parts = escape(Bytes(in.begin(), in.begin() + cut), z2);
        const Bytes rest = escape(Bytes(in.begin() + cut, in.end()), z2);
        parts.insert(parts.end(), rest.begin(), rest.end());
        ASSERT_EQ(parts, whole) << "cut at " << cut;
        EXPECT_EQ(z2, zeros);
    }
}

TEST(NalOutputBuffer, InitialCapacity) {
    struct Row {
        int w, h;
        int64_t capacity;
    };
    const Row rows[] = {
        {104, 56, 40960 + 1000},                  // 8736 bytes of picture: the minimum
        {64, 64, 40960 + 1000},
        {320, 128, 61440 + 1000},                 // 10 CTBs: not halved
        {384, 128, 40960 + 1000},                 // 12 CTBs: halved to 36864, raised to the minimum
        {1920, 1088, 1566720 + 1000},             // halved
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
        EncoderStub e(shape(r.w, r.h));
        ASSERT_TRUE(e.build());
        EXPECT_EQ(e.out->getBufferSize(), r.capacity);
    }
}

TEST(NalOutputBuffer, GrowsByDoublingToTheNeed) {
    EncoderStub e(shape(64, 64));
    ASSERT_TRUE(e.build());
    const int64_t c = e.out->getBufferSize();
    struct Row {
        int64_t need, capacity;
    };
    const Row rows[] = {{c - 1, c}, {c, c}, {c + 1, 2 * c}, {2 * c, 2 * c}, {5 * c, 8 * c}, {8 * c + 1, 16 * c}};
    for (const Row& r : rows) {
        ASSERT_EQ(e.out->autoGrowBuffer(r.need), H265_OK);
        EXPECT_EQ(e.out->getBufferSize(), r.capacity) << "need " << r.need;
    }
    // More than a 32-bit block can hold is refused; the buffer stays.
    EXPECT_EQ(e.out->autoGrowBuffer(int64_t{1} << 33), H265_ERR_BUF_GROW);
    EXPECT_EQ(e.out->getBufferSize(), 16 * c);
}

TEST(NalOutputHeaders, ThreeUnitsOfEscapedParameterSets) {
    EncoderStub e(shape(1920, 1088));
    e.sps.conformance_window_flag = 1;
    e.sps.conf_win_bottom_offset = 4;
    ASSERT_TRUE(e.build());
    ZU265Nal* nals = nullptr;
    int n = 0;
    const int total = e.out->encodeHeaders(&nals, &n);
    ASSERT_EQ(n, 3);
    const int types[3] = {32, 33, 34};
    int sum = 0;
    const uint8_t* expectedAt = nals[0].pPayload;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(types[i]);
        EXPECT_EQ(nals[i].iNalType, types[i]);
        EXPECT_EQ(nals[i].iTemporalId, 0);
        EXPECT_EQ(nals[i].iUserData, 0);
        EXPECT_EQ(nals[i].pPayload, expectedAt);  // units follow one another
        const uint8_t head[6] = {0, 0, 0, 1, static_cast<uint8_t>(types[i] << 1), 1};
        EXPECT_EQ(std::memcmp(nals[i].pPayload, head, 6), 0);
        // The payload is the escaped RBSP of the record's writer.
        CBitStreamWriter w(e.pool);
        ASSERT_EQ(w.AllocBuffer(2000), H265_OK);
        if (i == 0) Write_ParamSet(&e.vps, &w);
        if (i == 1) Write_ParamSet(&e.sps, &w);
        if (i == 2) Write_ParamSet(&e.pps, &w);
        const Bytes payload(nals[i].pPayload + 6, nals[i].pPayload + nals[i].iSize);
        EXPECT_EQ(unescape(payload), Bytes(w.getBuffer(), w.getBuffer() + w.getByteLength()));
        sum += nals[i].iSize;
        expectedAt += nals[i].iSize;
    }
    EXPECT_EQ(total, sum);
}

struct SliceRun {
    int result = 0;
    int count = 0;
    ZU265Nal rec{};
};

SliceRun runSlice(EncoderStub& e, const std::vector<Bytes>& subs, uint8_t tid = 0, uint32_t user = 77) {
    InitFrameInfoOnFrameStart(&e.param, e.param.pFrameInfo);
    for (size_t i = 0; i < subs.size(); ++i) e.setSubstream(static_cast<int>(i), subs[i]);
    ShortTermRefPicSet rps{};
    const int32_t refs[2] = {0, 0};
    InitSliceHeaderForPic(e.param.pSliceHeader, &e.param, I_SLICE, 0, 0, refs, &rps, -1);
    SliceRun r;
    ZU265Nal* nals = nullptr;
    r.result = e.out->onFrameEncoded(e.param.pSliceHeader, tid, user, &nals, &r.count);
    if (r.count == 1) r.rec = nals[0];
    return r;
}

// The unit is contiguous: prefix and escaped header end exactly where the
// escaped substreams begin (offset 1000 of the buffer), and its size is the
// result plus the start code.
TEST(NalOutputSlice, UnitLayoutAndRecord) {
    EncoderStub e(withWpp(shape(64, 192)));
    ASSERT_TRUE(e.build());
    const std::vector<Bytes> subs = {{0x11, 0x00, 0x00}, {0x01, 0x22}, {0x00, 0x00, 0x00, 0x33}};
    const SliceRun r = runSlice(e, subs, 2, 0xABCD);
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(r.rec.iSize, r.result + 4);
    EXPECT_EQ(r.rec.iNalType, 19);
    EXPECT_EQ(r.rec.iTemporalId, 2);
    EXPECT_EQ(r.rec.iUserData, 0xABCD);
    const uint8_t head[6] = {0, 0, 0, 1, 19 << 1, 3};
    EXPECT_EQ(std::memcmp(r.rec.pPayload, head, 6), 0);

    // The slice data: one zero count across the substreams.
    const Bytes data = {0x11, 0x00, 0x00, 0x03, 0x01, 0x22, 0x00, 0x00, 0x03, 0x00, 0x33};
    const uint8_t* const dataStart = r.rec.pPayload + r.rec.iSize - data.size();
    EXPECT_EQ(Bytes(dataStart, dataStart + data.size()), data);
    // ... starting 1000 bytes into the output buffer, right behind the header.
    CBitStreamWriter w(e.pool);
    ASSERT_EQ(w.AllocBuffer(2000), H265_OK);
    ASSERT_EQ(Write_slice_segment_header(e.param.pSliceHeader, &e.param, &w), H265_OK);
    const Bytes header(static_cast<const uint8_t*>(r.rec.pPayload) + 6, dataStart);
    EXPECT_EQ(unescape(header), Bytes(w.getBuffer(), w.getBuffer() + w.getByteLength()));
    EXPECT_EQ(sliceDataOffset(3), 1000);

    const slice_segment_header* h = e.param.pSliceHeader;
    EXPECT_EQ(h->entry_point_offset_minus1[0], 2);  // 11 00 00
    EXPECT_EQ(h->entry_point_offset_minus1[1], 2);  // 03 01 22
    EXPECT_EQ(h->entry_point_offset_minus1[2], 4);  // 00 00 03 00 33
    EXPECT_EQ(h->offset_len_minus1, 2);
}

TEST(NalOutputSlice, EntryPointsAreEscapedSubstreamSizes) {
    struct Row {
        const char* name;
        std::vector<int> sizes;            // substreams of 0x80 bytes
        std::vector<int32_t> entries;      // entry_point_offset_minus1, every substream
        int32_t offsetLenMinus1;
    };
    const Row rows[] = {
        {"700, 300, 100", {700, 300, 100}, {699, 299, 99}, 9},
        {"1 and 2", {1, 2}, {0, 1}, 0},
        {"2 and 3", {2, 3}, {1, 2}, 1},
        {"largest last", {5, 5, 5, 4097}, {4, 4, 4, 4096}, 12},
        {"exact power of two minus one", {1024, 1}, {1023, 0}, 9},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EncoderStub e(withWpp(shape(64, 64 * static_cast<int>(r.sizes.size()))));
        ASSERT_TRUE(e.build());
        std::vector<Bytes> subs;
        for (int s : r.sizes) subs.push_back(Bytes(static_cast<size_t>(s), 0x80));
        const SliceRun run = runSlice(e, subs);
        ASSERT_EQ(run.count, 1);
        const slice_segment_header* h = e.param.pSliceHeader;
        EXPECT_EQ(std::vector<int32_t>(h->entry_point_offset_minus1, h->entry_point_offset_minus1 + r.sizes.size()),
                  r.entries);
        EXPECT_EQ(h->offset_len_minus1, r.offsetLenMinus1);
    }
}

// Without wavefront processing the one substream still gets its entry, but
// no entry point syntax is written.
TEST(NalOutputSlice, OneSubstreamWithoutWavefront) {
    EncoderStub e(shape(64, 64));
    ASSERT_TRUE(e.build());
    const SliceRun r = runSlice(e, {Bytes(40, 0x5A)});
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(e.param.pSliceHeader->entry_point_offset_minus1[0], 39);
    EXPECT_EQ(e.param.pSliceHeader->offset_len_minus1, 5);
    std::vector<uint8_t> stream;
    ZU265Nal* nals = nullptr;
    int n = 0;
    EncoderStub e2(shape(64, 64));
    ASSERT_TRUE(e2.build());
    e2.out->encodeHeaders(&nals, &n);
    appendRecords(stream, nals, n);
    const SliceRun r2 = runSlice(e2, {Bytes(40, 0x5A)});
    stream.insert(stream.end(), r2.rec.pPayload, r2.rec.pPayload + r2.rec.iSize);
    std::string log;
    const auto units = traceHeaders(stream, log);
    ASSERT_GE(units.size(), 4u) << log;
    for (const auto& f : units.back()) EXPECT_NE(f.first, "num_entry_point_offsets");
}

// Slice data larger than the buffer grows it to the first power-of-two
// multiple of the old capacity that holds the worst case.
TEST(NalOutputSlice, GrowsForLargeSliceData) {
    EncoderStub e(shape(64, 64));
    ASSERT_TRUE(e.build());
    const int64_t c = e.out->getBufferSize();  // 41960
    TCabacBsBuf& b = e.param.pFrameInfo->pSubstreamBuf[0];
    // A larger substream buffer, as the syntax writer would have grown it.
    const int32_t size = 100000;
    uint8_t* big = static_cast<uint8_t*>(getMemBlock(size, e.pool, MEM_ARGS));
    ASSERT_NE(big, nullptr);
    releaseMemBlock(b.pBufStart, MEM_ARGS);
    b = TCabacBsBuf{big, big + size, 0};
    Bytes data(size);
    for (int i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i % 7 == 0 ? 0 : i);
    const SliceRun r = runSlice(e, {data});
    ASSERT_EQ(r.count, 1);
    const int64_t need = ((1000 + int64_t{size}) * 3 + 1) >> 1;  // 151500
    int64_t expected = c;
    while (expected < need) expected *= 2;
    EXPECT_EQ(e.out->getBufferSize(), expected);  // 4 x 41960
    const uint8_t* const dataStart = r.rec.pPayload + r.rec.iSize;
    uint8_t zeros = 0;
    const Bytes escaped = escape(data, zeros);
    EXPECT_EQ(Bytes(dataStart - escaped.size(), dataStart), escaped);
}

// A substream size outside its buffer (a failed growth, a stale size) fails
// the picture: no record, result 0, nothing read beyond the buffer.
TEST(NalOutputSlice, RefusesSubstreamSizesOutsideTheirBuffers) {
    struct Row {
        const char* name;
        void (*spoil)(TCabacBsBuf&);
    };
    const Row rows[] = {
        {"one byte beyond the capacity", [](TCabacBsBuf& b) { b.iBsSize = static_cast<int32_t>(b.pBufEnd - b.pBufStart) + 1; }},
        {"negative", [](TCabacBsBuf& b) { b.iBsSize = -1; }},
        {"no buffer", [](TCabacBsBuf& b) { b.pBufStart = b.pBufEnd = nullptr; b.iBsSize = 4; }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EncoderStub e(withWpp(shape(64, 128)));
        ASSERT_TRUE(e.build());
        e.setSubstream(0, Bytes(10, 0x44));
        TCabacBsBuf& b = e.param.pFrameInfo->pSubstreamBuf[1];
        TCabacBsBuf saved = b;
        r.spoil(b);
        ZU265Nal* nals = nullptr;
        int n = -1;
        testing::internal::CaptureStdout();
        EXPECT_EQ(e.out->onFrameEncoded(e.param.pSliceHeader, 0, 0, &nals, &n), 0);
        const std::string msg = testing::internal::GetCapturedStdout();
        EXPECT_EQ(n, 0);
        EXPECT_EQ(msg.rfind("ERROR: ", 0), 0u) << msg;
        b = saved;  // the block goes back to the pool with the frame info
    }
}

// An empty substream in front of others would give a negative entry point:
// the picture fails instead of writing a broken header.
TEST(NalOutputSlice, RefusesAnEmptyWavefrontSubstream) {
    EncoderStub e(withWpp(shape(64, 192)));
    ASSERT_TRUE(e.build());
    testing::internal::CaptureStdout();
    const SliceRun r = runSlice(e, {Bytes(4, 0x44), Bytes(), Bytes(4, 0x44)});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.count, 0);
}

// Many rows: the room in front of the slice data grows with the entry
// points, so even 256 entries of 32 bits fit.
TEST(NalOutputSlice, ManyRowsOfLargeSubstreams) {
    EXPECT_EQ(sliceDataOffset(0), 1000);
    EXPECT_EQ(sliceDataOffset(101), 1000);
    EXPECT_GT(sliceDataOffset(256), 6 + 256 * 6);
    EncoderStub e(withWpp(shape(64, 64 * 256)));
    ASSERT_TRUE(e.build());
    std::vector<Bytes> subs(256, Bytes(3, 0x91));
    subs[255] = Bytes(40000, 0x91);  // wide entry points
    const SliceRun r = runSlice(e, subs);
    ASSERT_EQ(r.count, 1);
    EXPECT_EQ(e.param.pSliceHeader->offset_len_minus1, 15);  // 39999 needs 16 bits
    const uint8_t* const dataStart = r.rec.pPayload + r.rec.iSize - (255 * 3 + 40000);
    EXPECT_EQ(Bytes(dataStart, dataStart + 3), Bytes(3, 0x91));
    CBitStreamWriter w(e.pool);
    ASSERT_EQ(w.AllocBuffer(2000), H265_OK);
    ASSERT_EQ(Write_slice_segment_header(e.param.pSliceHeader, &e.param, &w), H265_OK);
    EXPECT_GT(w.getByteLength(), 255u * 2);
    EXPECT_EQ(unescape(Bytes(static_cast<const uint8_t*>(r.rec.pPayload) + 6, dataStart)), Bytes(w.getBuffer(), w.getBuffer() + w.getByteLength()));
}

TEST(NalOutputSlice, EachCallStartsAgain) {
    EncoderStub e(shape(64, 64));
    ASSERT_TRUE(e.build());
    const SliceRun first = runSlice(e, {Bytes(10, 0x66)});
    ZU265Nal* nals = nullptr;
    int n = 0;
    e.out->encodeHeaders(&nals, &n);
    EXPECT_EQ(n, 3);
    const SliceRun second = runSlice(e, {Bytes(10, 0x66)});
    EXPECT_EQ(first.result, second.result);
    EXPECT_EQ(first.rec.pPayload, second.rec.pPayload);
}

}  // namespace
