// Pictures whose last CTB column or row is narrower than a CTB: the
// encoder's reconstruction (the reference it keeps, dumped) must equal what
// ffmpeg and libde265 decode, with deblocking and SAO on, for I and P
// pictures, one thread and wavefront rows, fixed QP and rate control.  Intra
// blocks at the right of the second-to-last CTB column take above-right
// references from the bottom line of the narrow last column, where the
// samples past the picture's right edge must be the ones a decoder
// substitutes; the loop filters also treat that edge specially.
#include <gtest/gtest.h>

#include "ctbCache.h"
#include "encoderTestSupport.h"

namespace {

using namespace enc_test;

struct EdgeCase {
    const char* name;
    ZU265EncAppType type;
    int w, h, threads;
    int minQp, maxQp;  // equal: fixed QP; otherwise rate control at kbps
    int kbps;
    int frames;  // a key picture, then P pictures
    uint32_t seed;  // picture content: fillPicture below 100, stripes from 100 on
};

// Smooth stripes running from bottom-left to top-right: intra blocks take
// the diagonal modes that read their above-right references.
void fillDiagonal(Picture& p, int t, uint32_t seed) {
    uint32_t s = seed;
    for (int yy = 0; yy < p.h; ++yy)
        for (int xx = 0; xx < p.w; ++xx) {
            s = s * 1664525u + 1013904223u;
            const int phase = (xx + yy + 2 * t) % int(seed % 97 + 8);
            const int v = 40 + phase * 170 / int(seed % 97 + 8) + int(s >> 30);
            p.y[size_t(yy) * p.w + xx] = uint8_t(v);
        }
    const int wc = (p.w + 1) / 2, hc = (p.h + 1) / 2;
    for (int yy = 0; yy < hc; ++yy)
        for (int xx = 0; xx < wc; ++xx) {
            p.u[size_t(yy) * wc + xx] = uint8_t(90 + ((xx + yy + t) * 5) % 80);
            p.v[size_t(yy) * wc + xx] = uint8_t(170 - ((xx + yy) * 3) % 70);
        }
}

// Codes c and returns "" when both decoders agree with each other and with
// the reconstruction dump, else a description of the first difference.
std::string codeAndCompare(const EdgeCase& c) {
    TempDir dir;
    if (!dir.ok()) return "no temporary directory";
    const std::string reconPath = dir.file("rec.yuv");
    TEncConfigExt cfg = extConfig(c.type, c.w, c.h, c.minQp, c.threads);
    cfg.iMinQp = c.minQp;
    cfg.iMaxQp = c.maxQp;
    if (c.maxQp > c.minQp) {
        cfg.iBitRate = c.kbps;
        cfg.dFrameRate = 10;
    }
    cfg.bDeblock = 1;
    cfg.bSao = 1;
    cfg.bReconDump = 1;
    cfg.pReconPath = reconPath.c_str();
    IHevcEncode* enc = createHevcEncoder(&cfg);
    if (!enc) return "no encoder";
    std::vector<uint8_t> stream;
    Picture pic(c.w, c.h);
    std::string failure;
    for (int i = 0; i < c.frames && failure.empty(); ++i) {
        if (c.seed >= 100) fillDiagonal(pic, i, c.seed); else fillPicture(pic, i, c.seed);
        ZU265Picture in;
        memset(&in, 0, sizeof(in));
        in.iFrameType = i == 0 ? FRAME_TYPE_KEY : FRAME_TYPE_P_T0;
        in.pYuv = &pic.yuv;
        ZU265Picture out;
        memset(&out, 0, sizeof(out));
        if (i == 0) {
            ZU265Nal* hdr = nullptr;
            int n = 0;
            if (enc->encodeHeaders(&hdr, &n) <= 0) failure = "no headers";
            appendNals(stream, hdr, n);
        }
        ZU265Nal* nals = nullptr;
        int n = 0;
        if (enc->encodeFrame(&nals, &n, &in, &out) <= 1)
            failure = "picture " + std::to_string(i) + " not coded";
        else
            appendNals(stream, nals, n);
    }
    destroyHevcEncoder(enc);
    if (!failure.empty()) return failure;
    const std::vector<uint8_t> recon = readFile(reconPath);
    const Decoded d = decodeBoth(dir, stream);
    if (!d.ok || !d.ffmpegErrors.empty()) return "decoders failed: " + d.ffmpegErrors;
    const int vw = (c.w + 1) & ~1, vh = (c.h + 1) & ~1;
    const size_t expected = size_t(vw) * vh * 3 / 2 * size_t(c.frames);
    if (d.ffmpeg.size() != expected) return "ffmpeg gave " + std::to_string(d.ffmpeg.size()) + " bytes";
    std::string diff = firstDifference(d.ffmpeg, d.libde265, vw, vh);
    if (!diff.empty()) return "ffmpeg vs libde265: " + diff;
    diff = firstDifference(d.ffmpeg, recon, vw, vh);
    if (!diff.empty()) return "decoders vs reconstruction: " + diff;
    return "";
}

// The bottom lines of a narrow last CTB column repeat the last picture
// sample of each plane up to the CTB's end and leave every other byte.
TEST(EdgeColumnStream, BottomLinesOfNarrowLastColumnRepeatTheLastSample) {
    const int ctbX = 2, lineY = 64 * 4, lineC = 32 * 4;
    for (int width : {8, 16, 24, 40, 56, 64}) {
        SCOPED_TRACE(width);
        std::vector<uint8_t> y(lineY), u(lineC), v(lineC);
        for (int i = 0; i < lineY; ++i) y[i] = uint8_t(i * 7 + 1);
        for (int i = 0; i < lineC; ++i) u[i] = uint8_t(i * 5 + 2), v[i] = uint8_t(i * 3 + 9);
        const std::vector<uint8_t> y0 = y, u0 = u, v0 = v;
        ctbCachePadBtmLines(y.data(), u.data(), v.data(), ctbX, width);
        for (int i = 0; i < lineY; ++i) {
            const bool padded = i >= 64 * ctbX + width && i < 64 * (ctbX + 1);
            ASSERT_EQ(y[i], padded ? y0[64 * ctbX + width - 1] : y0[i]) << "luma " << i;
        }
        for (int i = 0; i < lineC; ++i) {
            const bool padded = i >= 32 * ctbX + width / 2 && i < 32 * (ctbX + 1);
            ASSERT_EQ(u[i], padded ? u0[32 * ctbX + width / 2 - 1] : u0[i]) << "Cb " << i;
            ASSERT_EQ(v[i], padded ? v0[32 * ctbX + width / 2 - 1] : v0[i]) << "Cr " << i;
        }
    }
}

TEST(EdgeColumnStream, ReconstructionEqualsDecodersAtNarrowLastCtbs) {
    // Last CTB columns and rows of 8, 16, 24, 40, 56 and 64 samples.  The
    // contents are ones whose intra blocks at the right edge of the
    // second-to-last CTB column read above-right references past the
    // picture's right edge (the 8 and 24 wide columns showed it).
    const EdgeCase cases[] = {
        {"72x136 fixed QP", APP_TYPE_DEFAULT, 72, 136, 1, 30, 30, 0, 3, 1},
        {"72x136 fixed QP, stripes, wavefront", APP_TYPE_DEFAULT, 72, 136, 2, 30, 30, 0, 3, 101},
        {"200x200 rate control, wavefront", APP_TYPE_DEFAULT, 200, 200, 2, 21, 48, 20, 3, 3},
        {"200x200 rate control, stripes", APP_TYPE_DEFAULT, 200, 200, 1, 21, 48, 20, 3, 104},
        {"88x104 fixed QP, stripes", APP_TYPE_DEFAULT, 88, 104, 1, 30, 30, 0, 3, 103},
        {"152x184 fixed QP, stripes, wavefront", APP_TYPE_DEFAULT, 152, 184, 2, 30, 30, 0, 3, 100},
        {"152x184 rate control, stripes", APP_TYPE_DEFAULT, 152, 184, 1, 21, 48, 20, 3, 107},
        {"80x88 fixed QP, stripes", APP_TYPE_DEFAULT, 80, 88, 1, 30, 30, 0, 3, 102},
        {"104x120 fixed QP, stripes, wavefront", APP_TYPE_DEFAULT, 104, 120, 2, 30, 30, 0, 3, 105},
        {"120x72 rate control, stripes, wavefront", APP_TYPE_DEFAULT, 120, 72, 2, 21, 48, 20, 3, 106},
        {"128x128 fixed QP, wavefront", APP_TYPE_DEFAULT, 128, 128, 2, 30, 30, 0, 3, 1},
        {"still 136x80, stripes", APP_TYPE_STILL, 136, 80, 1, 30, 30, 0, 2, 108},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(codeAndCompare(c), "") << c.name;
    }
}

}  // namespace
