// Containers decoded by independent decoders: the test-side reader extracts
// the HEVC payloads in file order, ffmpeg (strictest error mode) and
// libde265 decode them, and the test checks that both give the same
// pictures, that the decoded size is the stored size rounded up to even,
// that colour pictures are close to the source (PSNR against a reference
// conversion written here from the BT.601 studio formulas) and that alpha
// pictures carry the source alpha in their luma and 128 in their chroma.
#include <gtest/gtest.h>

#include <libyuv/scale.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "containerTestSupport.h"
#include "hevcToolSupport.h"

using namespace zvx_test;
using namespace hevc_tools;

namespace {

struct Plane {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
};

struct I420 {
    Plane y, cb, cr;
};

// Keeps the reference conversion's results in 0..255 before they are stored as bytes; the shifted
// sums can leave that range, and the chroma sums can be negative.
int clamp255(int v) { return std::min(255, std::max(0, v)); }

// The source picture padded to even size (last column/row repeated),
// converted pixel by pixel with the studio formulas, chroma averaged over
// each 2x2 block; alpha goes to a plane of its own.
void referencePictures(const WriteRequest& s, int frame, I420* colour, Plane* alpha) {
    // Rounds each side up to even by adding one and clearing bit 0, e.g. 47 -> 48, 33 -> 34, 48 ->
    // 48. The 4:2:0 chroma loop below needs whole 2x2 blocks.
    const int W = (s.width + 1) & ~1, H = (s.height + 1) & ~1;
    std::vector<uint8_t> px = makePicture(s.width, s.height, s.format, frame);
    const int bpp = bytesPerPixel(s.format);
    const bool bgr = s.format == RAW_FORMAT_BGR || s.format == RAW_FORMAT_BGRA;
    std::vector<int> cb(size_t(W) * H), cr(size_t(W) * H);
    colour->y = {W, H, std::vector<uint8_t>(size_t(W) * H)};
    alpha->w = W;
    alpha->h = H;
    alpha->px.assign(size_t(W) * H, 255);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Clamping the coordinates to the last source row and column repeats the edge: for a
            // 47-wide source, padded column 47 reads column 46.
            const uint8_t* p =
                &px[(size_t(std::min(y, s.height - 1)) * s.width + std::min(x, s.width - 1)) * bpp];
            int r = bgr ? p[2] : p[0], g = p[1], b = bgr ? p[0] : p[2];
            // Blending is over white: a = 255 keeps the channel, a = 0 gives 255, and c = 0 with a
            // = 128 gives (127 * 255) / 255 = 127.
            if (bpp == 4 && s.mode == IMAGE_MODE_BLEND) {
                const int a = p[3];
                auto blend = [a](int c) { return ((255 - a) * 255 + c * a) / 255; };
                r = blend(r);
                g = blend(g);
                b = blend(b);
            }
            const size_t i = size_t(y) * W + x;
            // Studio-range luma: white (255,255,255) gives ((220 * 255 + 128) >> 8) + 16 = 219 +
            // 16 = 235, and black gives 16.
            colour->y.px[i] = uint8_t(clamp255(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16));
            // For any grey (r = g = b) the chroma coefficients sum to zero, so Cb and Cr come out
            // at exactly 128. Wider ints are kept here so that the 2x2 average below rounds once.
            cb[i] = clamp255(((112 * b - 74 * g - 38 * r + 128) >> 8) + 128);
            cr[i] = clamp255(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
            // Three-byte formats leave the alpha plane at 255, the opaque value it was filled
            // with.
            if (bpp == 4) alpha->px[i] = p[3];
        }
    // Cr copies Cb only for its size; every sample of both is overwritten in the loop below.
    colour->cb = {W / 2, H / 2, std::vector<uint8_t>(size_t(W / 2) * (H / 2))};
    colour->cr = colour->cb;
    for (int y = 0; y < H / 2; ++y)
        for (int x = 0; x < W / 2; ++x) {
            auto avg = [&](const std::vector<int>& c) {
                const size_t i = size_t(2 * y) * W + 2 * x;
                // Adding 2 before the shift rounds the four-sample mean to nearest: 10, 11, 11, 11
                // sum to 43, and (43 + 2) >> 2 = 11.
                return uint8_t((c[i] + c[i + 1] + c[i + W] + c[i + W + 1] + 2) >> 2);
            };
            colour->cb.px[size_t(y) * (W / 2) + x] = avg(cb);
            colour->cr.px[size_t(y) * (W / 2) + x] = avg(cr);
        }
}

// Box-filters a plane to w x h with libyuv. The strides equal the widths because Plane rows are
// packed.
Plane scalePlane(const Plane& in, int w, int h) {
    Plane out{w, h, std::vector<uint8_t>(size_t(w) * h)};
    libyuv::ScalePlane(in.px.data(), in.w, in.w, in.h, out.px.data(), w, w, h, libyuv::kFilterBox);
    return out;
}

// Compares the a.px.size() samples of a with the same number read from b, which therefore must
// point at a plane of the same size.
double psnr(const Plane& a, const uint8_t* b) {
    double sse = 0;
    for (size_t i = 0; i < a.px.size(); ++i) {
        const double d = double(a.px[i]) - b[i];
        sse += d * d;
    }
    // Identical planes would divide by zero, so they report 99 dB, which is above every threshold
    // used here.
    if (sse == 0) return 99.0;
    // An error of one level on every sample gives 10 * log10(65025), about 48.1 dB.
    return 10.0 * std::log10(255.0 * 255.0 * double(a.px.size()) / sse);
}

struct DecodeCase {
    const char* name;
    WriteRequest request;
    double minPsnr;  // luma and chroma of colour pictures, luma of alpha pictures
};

// Only these five fields are set. Layers, frames, QPs and scale keep the WriteRequest defaults
// unless a case sets them.
WriteRequest make(enumImageMode mode, tagRawDataFormat format, int level, int w, int h) {
    WriteRequest s;
    s.mode = mode;
    s.format = format;
    s.level = level;
    s.width = w;
    s.height = h;
    return s;
}

std::vector<DecodeCase> decodeCases() {
    std::vector<DecodeCase> v;
    WriteRequest s = make(IMAGE_MODE_OPAQUE, RAW_FORMAT_RGB, 1, 96, 64);
    v.push_back({"opaque_level1", s, 40});
    s = make(IMAGE_MODE_OPAQUE, RAW_FORMAT_RGB, 2, 80, 64);
    s.layers = 3;
    s.qps = {34, 28, 22};
    v.push_back({"three_layers_level2", s, 38});
    s = make(IMAGE_MODE_OPAQUE, RAW_FORMAT_BGR, 1, 47, 33);
    v.push_back({"odd_size_bgr_level1", s, 40});
    s = make(IMAGE_MODE_BLEND, RAW_FORMAT_RGBA, 2, 64, 40);
    v.push_back({"blend_level2", s, 40});
    s = make(IMAGE_MODE_ALPHA, RAW_FORMAT_RGBA, 1, 64, 48);
    v.push_back({"alpha_level1", s, 40});
    s = make(IMAGE_MODE_ALPHA, RAW_FORMAT_BGRA, 2, 33, 17);
    v.push_back({"alpha_odd_bgra_level2", s, 40});
    s = make(IMAGE_MODE_ANIM, RAW_FORMAT_RGB, 1, 64, 48);
    s.frames = 4;
    v.push_back({"anim_level1", s, 40});
    s = make(IMAGE_MODE_ANIM_ALPHA, RAW_FORMAT_RGBA, 2, 64, 48);
    s.frames = 3;
    v.push_back({"anim_alpha_level2", s, 40});
    s = make(IMAGE_MODE_ANIM_ALPHA, RAW_FORMAT_BGRA, 1, 40, 34);
    s.frames = 3;
    v.push_back({"anim_alpha_level1", s, 40});
    // 101 x 0.5 gives a 51x51 stored size, which decodes as 52x52. The reference, padded to
    // 102x102, then has to be box-filtered down to that size.
    s = make(IMAGE_MODE_OPAQUE, RAW_FORMAT_RGB, 1, 101, 101);
    s.scale = 0.5f;
    v.push_back({"scaled_half_level1", s, 40});
    return v;
}

// gtest prints the case name instead of the raw bytes of the struct.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class ContainerDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ContainerDecode, BothDecodersAgreeAndMatchTheSource) {
    const DecodeCase& c = GetParam();
    const WriteRequest& s = c.request;
    // The container has to write and walk without error before any external decoder sees it; the
    // walk also supplies the stored size used below.
    WriteOutcome out = writeContainer(s);
    ASSERT_EQ(ZolvexResultStatus(out.result), 0u);
    Walk walked = walk(out.bytes);
    ASSERT_EQ(walked.error, "");

    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string zvx = dir.file("c.zvx"), hevc = dir.file("c.hevc");
    ASSERT_TRUE(writeFile(zvx, out.bytes));
    ASSERT_TRUE(extractStream(zvx, hevc));

    // Roles of the coded pictures in decode order.
    const bool anim = s.mode == IMAGE_MODE_ANIM || s.mode == IMAGE_MODE_ANIM_ALPHA;
    const bool alpha = s.mode == IMAGE_MODE_ALPHA || s.mode == IMAGE_MODE_ANIM_ALPHA;
    struct Role {
        bool isAlpha;
        int frame;
    };
    std::vector<Role> roles;
    // The expected picture order differs between the two kinds of file. In an animation each
    // frame's colour picture is followed by its alpha picture. A still image has all colour layers
    // first, then as many alpha pictures.
    if (anim) {
        for (int f = 0; f < s.frames; ++f) {
            roles.push_back({false, f});
            if (alpha) roles.push_back({true, f});
        }
    } else {
        for (int i = 0; i < s.layers; ++i) roles.push_back({false, 0});
        if (alpha)
            for (int i = 0; i < s.layers; ++i) roles.push_back({true, 0});
    }

    // Decoded size: the stored size rounded up to even.
    const int W = int(walked.width + (walked.width & 1));
    const int H = int(walked.height + (walked.height & 1));
    int pw = 0, ph = 0;
    ASSERT_TRUE(probeSize(hevc, &pw, &ph));
    EXPECT_EQ(pw, W);
    EXPECT_EQ(ph, H);

    std::string ffErrors, deLog;
    ASSERT_TRUE(decodeFfmpeg(hevc, dir.file("ff.yuv"), &ffErrors)) << ffErrors;
    EXPECT_EQ(ffErrors, "");
    ASSERT_TRUE(decodeLibde265(hevc, dir.file("de.yuv"), &deLog)) << deLog;
    const std::vector<uint8_t> ff = readFile(dir.file("ff.yuv"));
    const std::vector<uint8_t> de = readFile(dir.file("de.yuv"));
    // 8-bit 4:2:0 output takes 1.5 bytes per pixel, e.g. 48x34 -> 2448 bytes, and the files hold
    // the pictures back to back.
    const size_t pictureBytes = size_t(W) * H * 3 / 2;
    ASSERT_EQ(ff.size(), roles.size() * pictureBytes);
    ASSERT_EQ(de.size(), ff.size());
    EXPECT_TRUE(ff == de) << "ffmpeg and libde265 decode different pictures";

    double lastLayerPsnr = 0;
    for (size_t i = 0; i < roles.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        // Reading from the ffmpeg output alone is enough, because the comparison above requires
        // both decodes to be byte-identical.
        const uint8_t* y = &ff[i * pictureBytes];
        const uint8_t* cb = y + size_t(W) * H;
        const uint8_t* cr = cb + size_t(W / 2) * (H / 2);
        I420 ref;
        Plane refAlpha;
        referencePictures(s, roles[i].frame, &ref, &refAlpha);
        // The reference is built at the padded source size, so its width differs from the decoded
        // one only when the picture was scaled (102 against 52 for the scaled case).
        if (ref.y.w != W) {  // scaled: box-filter the reference the same way
            ref.y = scalePlane(ref.y, W, H);
            ref.cb = scalePlane(ref.cb, W / 2, H / 2);
            ref.cr = scalePlane(ref.cr, W / 2, H / 2);
            refAlpha = scalePlane(refAlpha, W, H);
        }
        if (!roles[i].isAlpha) {
            const double py = psnr(ref.y, y), pcb = psnr(ref.cb, cb), pcr = psnr(ref.cr, cr);
            EXPECT_GT(py, c.minPsnr);
            EXPECT_GT(pcb, c.minPsnr);
            EXPECT_GT(pcr, c.minPsnr);
            if (!anim) {
                // Each layer refines the one before it (lower QP).
                EXPECT_GE(py + 0.5, lastLayerPsnr);
                lastLayerPsnr = py;
            }
        } else {
            EXPECT_GT(psnr(refAlpha, y), c.minPsnr);
            // Alpha pictures are compared with a flat plane of 128 for chroma, at a fixed 45 dB
            // rather than the case threshold.
            Plane grey{W / 2, H / 2, std::vector<uint8_t>(size_t(W / 2) * (H / 2), 128)};
            EXPECT_GT(psnr(grey, cb), 45.0);
            EXPECT_GT(psnr(grey, cr), 45.0);
        }
    }
}

// Each instance is named after its case, so failures read e.g.
// ContainerDecode.BothDecodersAgreeAndMatchTheSource/alpha_level1.
INSTANTIATE_TEST_SUITE_P(Containers, ContainerDecode, ::testing::ValuesIn(decodeCases()),
                         [](const ::testing::TestParamInfo<DecodeCase>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
