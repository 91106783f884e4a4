// Wavefront pictures through real decoders: the CABAC coder writes one
// substream per CTB row (intra CUs of 64x64 with most-probable modes and a
// DC coefficient of -3..3 per 32x32 luma transform block, contexts handed
// from row to row after the second CTB) straight into the frame info's
// substream buffers; the NAL output assembles the slice unit behind the
// parameter sets.  ffmpeg decodes it with slice threads and libde265 with
// worker threads, both of which start each row at its entry point; they must
// report nothing and agree bit for bit.  The same picture with one entry
// point off by one byte decodes differently in each of them, which shows
// that both follow the entry points.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "EncCabac.h"
#include "sliceStreamSupport.h"

using namespace h265_codec;
using namespace slice_test;

namespace {

// Codes the substreams of an I picture into the frame info.
void codePicture(EncoderStub& e, uint32_t seed) {
    std::mt19937 rng(seed);
    CEncCabacEngine cabac;
    TFrameInfo* fi = e.param.pFrameInfo;
    const int cols = e.param.iPicWidthbyCtb, rows = e.param.iPicHeightbyCtb;
    const int qp = e.param.iQp;
    for (int y = 0; y < rows; ++y) {
        TCabacBsBuf& buf = fi->pSubstreamBuf[y];
        if (y > 0 && cols > 1) {
            cabac.initSliceWPP(fi->pWppCtxBuf, buf.pBufStart, buf.pBufEnd);
        } else {
            cabac.initSlice(kSliceTypeI, qp, buf.pBufStart, buf.pBufEnd);
        }
        for (int x = 0; x < cols; ++x) {
            cabac.EncodeBin(CTX_SPLIT_CU_FLAG, 0);  // neighbours have depth 0: ctxInc 0
            cabac.EncodeBin(CTX_PREV_INTRA_LUMA_PRED, 1);
            const int mpmIdx = static_cast<int>(rng() % 3);  // truncated unary, bypass
            if (mpmIdx == 0) cabac.EncodeBinBypass(0);
            if (mpmIdx == 1) cabac.EncodeBinsBypass(2, 2);
            if (mpmIdx == 2) cabac.EncodeBinsBypass(3, 2);
            cabac.EncodeBin(CTX_INTRA_CHROMA_PRED_MODE, 0);  // chroma follows luma
            // Transform tree: split into four 32x32 blocks; no chroma residual.
            cabac.EncodeBin(CTX_CBF_CHROMA + 0, 0);
            cabac.EncodeBin(CTX_CBF_CHROMA + 0, 0);
            for (int tu = 0; tu < 4; ++tu) {
                const int level = static_cast<int>(rng() % 7) - 3;
                cabac.EncodeBin(CTX_CBF_LUMA + 0, level != 0);
                if (level == 0) continue;
                // Last significant position (0, 0) of a 32x32 block: prefix 0.
                cabac.EncodeBin(CTX_LAST_X_PREFIX + 10, 0);
                cabac.EncodeBin(CTX_LAST_Y_PREFIX + 10, 0);
                const int mag = level < 0 ? -level : level;
                cabac.EncodeBin(CTX_GREATER1 + 1, mag > 1);
                if (mag > 1) cabac.EncodeBin(CTX_GREATER2 + 0, mag > 2);
                cabac.EncodeBinBypass(level < 0 ? 0xFFFFFFFFu : 0);
                if (mag > 2) cabac.EncodeBinBypass(0);  // coeff_abs_level_remaining 0
            }
            if (x == 1) cabac.saveContext(fi->pWppCtxBuf);  // after the second CTB of the row
            const bool last = x == cols - 1 && y == rows - 1;
            cabac.EncodeTerminatingBit(last ? 1 : 0);  // end_of_slice_segment_flag
            if (!last && x == cols - 1) cabac.EncodeTerminatingBit(1);  // end_of_subset_one_bit
        }
        cabac.EncodeFlush();
        ASSERT_FALSE(cabac.isOverflow());
        buf.iBsSize = static_cast<int32_t>(cabac.getNumWrittenBytes());
    }
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

// Both decoders with worker threads that start each row at its entry point.
hevc_stream::DecodedStreams decode(const std::vector<uint8_t>& stream) {
    hevc_stream::DecodedStreams d = hevc_stream::decodeWithBoth(stream, "-threads 4 -thread_type slice ", "-t 4 ");
    // libde265 ends with a "nFrames decoded" summary; anything else is a
    // complaint about the stream.
    std::string complaints;
    for (const std::string& line : splitLines(d.libde265Log)) {
        if (line.rfind("nFrames decoded", 0) != 0) complaints += line + "\n";
    }
    d.libde265Log = complaints;
    return d;
}

struct DecodeCase {
    const char* name;
    int width, height, qp;
    uint32_t seed;
};

const DecodeCase kCases[] = {
    {"5x4 CTBs", 320, 256, 30, 1},
    {"2x6 CTBs", 128, 384, 22, 2},
    {"one column of 3 CTBs", 64, 192, 37, 3},
    {"12x3 CTBs", 768, 192, 27, 4},
};

class WavefrontDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(WavefrontDecode, DecodersUseTheEntryPointsAndAgree) {
    const DecodeCase& c = GetParam();
    CComCabacEngine::H265_CabacGlobeInit();
    StreamShape s = withQp(withWpp(shape(c.width, c.height)), c.qp, static_cast<int8_t>(c.qp - 26));
    EncoderStub e(s);
    ASSERT_TRUE(e.build());

    std::vector<uint8_t> stream;
    ZU265Nal* nals = nullptr;
    int n = 0;
    ASSERT_GT(e.out->encodeHeaders(&nals, &n), 0);
    appendRecords(stream, nals, n);
    const size_t headerBytes = stream.size();

    ShortTermRefPicSet rps{};
    const int32_t refs[2] = {0, 0};
    InitSliceHeaderForPic(e.param.pSliceHeader, &e.param, I_SLICE, 0, 0, refs, &rps, -1);
    InitFrameInfoOnFrameStart(&e.param, e.param.pFrameInfo);
    codePicture(e, c.seed);
    ASSERT_GT(e.out->onFrameEncoded(e.param.pSliceHeader, 0, 0, &nals, &n), 0);
    ASSERT_EQ(n, 1);
    appendRecords(stream, nals, n);

    const size_t frameBytes = static_cast<size_t>(c.width) * c.height * 3 / 2;
    const hevc_stream::DecodedStreams good = decode(stream);
    EXPECT_EQ(good.ffmpegLog, "");
    EXPECT_EQ(good.libde265Log, "");
    ASSERT_EQ(good.ffmpeg.size(), frameBytes) << good.ffmpegLog;
    EXPECT_EQ(good.libde265, good.ffmpeg);
    // The residuals make a picture that is not flat.
    size_t differing = 0;
    for (size_t i = 1; i < static_cast<size_t>(c.width) * c.height; ++i) differing += good.ffmpeg[i] != good.ffmpeg[0];
    EXPECT_GT(differing, 0u);

    // Negative control: the first entry point one byte too far.
    if (e.param.iPicHeightbyCtb < 2) return;
    slice_segment_header* h = e.param.pSliceHeader;
    int64_t escapedData = 0;
    for (int i = 0; i < e.param.pFrameInfo->iNumSubstream; ++i) escapedData += h->entry_point_offset_minus1[i] + 1;
    const std::vector<uint8_t> data(nals[0].pPayload + nals[0].iSize - escapedData, nals[0].pPayload + nals[0].iSize);
    h->entry_point_offset_minus1[0] += 1;
    CBitStreamWriter w(e.pool);
    ASSERT_EQ(w.AllocBuffer(2000), H265_OK);
    ASSERT_EQ(Write_slice_segment_header(h, &e.param, &w), H265_OK);
    std::vector<uint8_t> bad(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(headerBytes));
    const uint8_t prefix[6] = {0, 0, 0, 1, 19 << 1, 1};
    bad.insert(bad.end(), prefix, prefix + 6);
    std::vector<uint8_t> escaped(w.getByteLength() * 2);
    uint8_t zeros = 0;
    escaped.resize(copyWithEmulationPrevention(escaped.data(), w.getBuffer(), w.getByteLength(), zeros));
    bad.insert(bad.end(), escaped.begin(), escaped.end());
    bad.insert(bad.end(), data.begin(), data.end());
    const hevc_stream::DecodedStreams broken = decode(bad);
    // Each decoder on its own starts the rows where the entry points say.
    EXPECT_NE(broken.ffmpeg, good.ffmpeg) << "ffmpeg decoded the picture without the entry points";
    EXPECT_TRUE(broken.libde265Log != "" || broken.libde265 != good.libde265)
        << "libde265 decoded the picture without the entry points";
}

INSTANTIATE_TEST_SUITE_P(Table, WavefrontDecode, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) {
                             std::string n = info.param.name;
                             for (char& ch : n) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return n;
                         });

}  // namespace
