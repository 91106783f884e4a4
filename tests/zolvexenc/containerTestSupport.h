// Helpers of the container tests: synthetic pictures, writing a whole
// container through the C interface, and an independent walker of the
// container bytes (written from the file layout, not from the writer's
// constants).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gif_lib.h>

#include "zolvexEnc.h"

namespace zvx_test {

// RGBA and BGRA take 4 bytes per pixel; every other format, including RGB and BGR, is counted as
// 3.
inline int bytesPerPixel(tagRawDataFormat f) {
    return (f == RAW_FORMAT_RGBA || f == RAW_FORMAT_BGRA) ? 4 : 3;
}

// A smooth picture that moves with `frame`: soft gradients plus a slow
// sinusoid, so x265 at QP 22 reaches a high PSNR.  The alpha channel holds a
// soft disc (opaque centre, transparent corners) shifted by the frame.
inline std::vector<uint8_t> makePicture(int w, int h, tagRawDataFormat f, int frame = 0) {
    const int bpp = bytesPerPixel(f);
    std::vector<uint8_t> px(size_t(w) * h * bpp);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The frame number shifts the gradients by 3 pixels per frame in x and 2 in y, so
            // animation frames differ; the divisor guard avoids dividing by zero for a width or
            // height of 0.
            const double fx = double(x + 3 * frame) / (w > 1 ? w : 1);
            const double fy = double(y + 2 * frame) / (h > 1 ? h : 1);
            int r = int(40 + 170 * fx + 20 * std::sin(6.0 * fy));
            int g = int(60 + 150 * fy + 15 * std::cos(5.0 * fx));
            int b = int(200 - 120 * fx * fy);
            double dx = x - (w / 2.0 + frame), dy = y - h / 2.0;
            // Distance from the centre (moved right by `frame`), scaled by half the shorter side.
            // For 48x32 at frame 0 the centre gives d = 0 and alpha 255, and corner (0,0) gives d
            // ≈ 28.8 / 16 ≈ 1.8, so alpha is 0.
            double d = std::sqrt(dx * dx + dy * dy) / (0.5 * (w < h ? w : h));
            int a = int(255.0 * std::fmin(1.0, std::fmax(0.0, 1.4 - d)));
            uint8_t* p = &px[(size_t(y) * w + x) * bpp];
            // The BGR formats swap red and blue, while green always stays in byte 1.
            const bool bgr = f == RAW_FORMAT_BGR || f == RAW_FORMAT_BGRA;
            p[0] = uint8_t(bgr ? b : r);
            p[1] = uint8_t(g);
            p[2] = uint8_t(bgr ? r : b);
            if (bpp == 4) p[3] = uint8_t(a);
        }
    return px;
}

// Everything needed to write one container through the C interface.
struct WriteRequest {
    int width = 48, height = 32;
    int level = 1;
    float scale = 1.0f;
    enumImageMode mode = IMAGE_MODE_OPAQUE;
    int layers = 1;
    tagRawDataFormat format = RAW_FORMAT_RGB;
    std::vector<int> qps = {22, 22, 22};
    int frames = 1;                       // animations
    std::vector<int16_t> delays;          // animations; default 5 each
    std::vector<GifColorType> palette;    // animations; empty = no colour map
    std::vector<uint8_t> userData;        // written with tag 0x1000 when non-empty
    // 4 << 20 is 4194304 bytes of output buffer by default.
    int capacity = 4 << 20;
};

struct WriteOutcome {
    bool created = false;
    uint64_t result = 0;             // last zolvexEncodeImage result
    std::vector<uint64_t> results;   // every call's result
    int userDataResult = -1;
    uint64_t summedCount = 0;        // animations: sum of the per-frame counts
    std::vector<uint8_t> bytes;      // the first `count` bytes of the buffer
    std::vector<uint8_t> buffer;     // the whole buffer (with guard bytes)
    // Guard bytes sit past the capacity the writer is told about, so any changed guard byte means
    // the writer wrote past its buffer.
    static constexpr size_t kGuard = 64;
    static constexpr uint8_t kGuardByte = 0xC3;
    bool guardIntact() const {
        for (size_t i = buffer.size() - kGuard; i < buffer.size(); ++i)
            if (buffer[i] != kGuardByte) return false;
        return true;
    }
};

inline WriteOutcome writeContainer(const WriteRequest& s) {
    WriteOutcome out;
    // The buffer is capacity plus guard bytes, all set to the guard value, but only `capacity`
    // goes into iOutBufSize.
    out.buffer.assign(size_t(s.capacity) + WriteOutcome::kGuard, WriteOutcome::kGuardByte);
    const bool animation = s.mode == IMAGE_MODE_ANIM || s.mode == IMAGE_MODE_ANIM_ALPHA;
    ColorMapObject map{};
    // The palette is copied into a local vector so that map.Colors stays valid until
    // zolvexEncDestroy.
    std::vector<GifColorType> colours = s.palette;
    if (!colours.empty()) {
        map.ColorCount = int(colours.size());
        map.Colors = colours.data();
    }
    _ZolvexEncInitParam p{};
    p.iWidth = s.width;
    p.iHeight = s.height;
    p.iLevel = s.level;
    p.fScale = s.scale;
    p.bAnimation = animation;
    p.iFrameCount = animation ? s.frames : 0;
    p.pColorMap = colours.empty() ? nullptr : &map;
    p.pOutBuf = out.buffer.data();
    p.iOutBufSize = s.capacity;
    p.iLayers = s.layers;
    p.eImageMode = s.mode;
    zolvexEnc* w = zolvexEncCreate(&p);
    // If creation fails, the outcome keeps created false, and both results and bytes stay empty.
    if (!w) return out;
    out.created = true;
    if (!s.userData.empty())
        out.userDataResult = zolvexWriteAdditionalInfo(w, nullptr, 0, s.userData.data(),
                                                       int(s.userData.size()), 0x1000);
    // The QPs are copied because zolvexEncodeImage takes a non-const pointer.
    std::vector<int> qps = s.qps;
    const int calls = animation ? s.frames : 1;
    for (int i = 0; i < calls; ++i) {
        std::vector<uint8_t> px = makePicture(s.width, s.height, s.format, i);
        _ZolvexInFrame f{px.data(), s.format,
                         int16_t(i < int(s.delays.size()) ? s.delays[i] : 5)};
        out.result = zolvexEncodeImage(w, &f, qps.data(), i);
        out.results.push_back(out.result);
        out.summedCount += ZolvexResultCount(out.result);
        // The loop stops at the first non-zero status, so `result` holds that failure and later
        // frames are not encoded.
        if (ZolvexResultStatus(out.result) != 0) break;
    }
    zolvexEncDestroy(w);
    if (ZolvexResultStatus(out.result) == 0) {
        // In animations each call counts only its own frame's bytes, so the counts are summed; a
        // still picture reports its whole size in one call. Bytes are copied only if that size
        // fits the capacity.
        const size_t n = animation ? size_t(out.summedCount) : ZolvexResultCount(out.result);
        if (n <= size_t(s.capacity)) out.bytes.assign(out.buffer.begin(), out.buffer.begin() + n);
    }
    return out;
}

// ---- Independent walker ----

inline uint32_t le(const uint8_t* p, int n) {
    // Little-endian read of n bytes: for example 30 00 00 gives 48.
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

struct Block {
    size_t offset;
    int headerLength;
    uint32_t payloadLength;
    int delay;  // -1 for still pictures
};

struct Walk {
    std::string error;  // empty when the bytes follow the layout
    uint32_t flags = 0, width = 0, height = 0;
    int frameCount = -1, paletteCount = -1;
    std::vector<uint8_t> palette;
    std::vector<std::pair<int, std::vector<uint8_t>>> userData;
    std::vector<Block> blocks;
    size_t endMarker = 0;  // offset of the 00 00
};

inline Walk walk(const std::vector<uint8_t>& b) {
    Walk w;
    auto fail = [&](const std::string& e) { w.error = e; return w; };
    // The fixed header is 21 bytes: magic at 0, version at 6, flags at 8, fixed bytes at 11, width
    // at 14, height at 17, and 01 at 20.
    if (b.size() < 21) return fail("short header");
    if (memcmp(b.data(), "ZOLVEX", 6) != 0) return fail("magic");
    if (b[6] != 0x15 || b[7] != 0x00) return fail("version");
    w.flags = le(&b[8], 3);
    if (b[11] != 0xA5 || b[12] != 0x80 || b[13] != 0x46) return fail("fixed bytes");
    w.width = le(&b[14], 3);
    w.height = le(&b[17], 3);
    if (b[20] != 0x01) return fail("byte 20");
    size_t pos = 21;
    // Flag bit 0x40 marks an animation, which adds a 2-byte frame count, a 2-byte palette count
    // and 3 bytes per palette entry.
    const bool anim = w.flags & 0x40;
    if (anim) {
        if (b.size() < pos + 4) return fail("animation block");
        w.frameCount = int(le(&b[pos], 2));
        w.paletteCount = int(le(&b[pos + 2], 2));
        pos += 4;
        if (b.size() < pos + 3 * size_t(w.paletteCount)) return fail("palette");
        w.palette.assign(b.begin() + pos, b.begin() + pos + 3 * w.paletteCount);
        pos += 3 * size_t(w.paletteCount);
    }
    // A picture header is E0 FF, a length byte and a 4-byte payload length (7 bytes); animations
    // add a 2-byte delay, making 9.
    const int hl = anim ? 9 : 7;
    for (;;) {
        if (b.size() < pos + 2) return fail("no end marker");
        if (b[pos] == 0 && b[pos + 1] == 0) {
            w.endMarker = pos;
            // The 00 00 end marker must be the last two bytes of the input.
            if (pos + 2 != b.size()) return fail("bytes after the end marker");
            return w;
        }
        if (b[pos] == 0xE0 && b[pos + 1] == 0xFF) {
            if (b.size() < pos + hl) return fail("picture header");
            if (b[pos + 2] != hl) return fail("picture header length");
            Block blk{pos, hl, le(&b[pos + 3], 4), anim ? int(le(&b[pos + 7], 2)) : -1};
            if (b.size() < pos + hl + blk.payloadLength) return fail("payload");
            w.blocks.push_back(blk);
            pos += hl + blk.payloadLength;
            continue;
        }
        // Any other pair of bytes starts a user-data record: a 2-byte tag, a 2-byte length, then
        // the payload. A tag that reads E0 FF is therefore taken as a picture.
        if (b.size() < pos + 4) return fail("user data header");
        const int tag = int(le(&b[pos], 2));
        const size_t len = le(&b[pos + 2], 2);
        if (b.size() < pos + 4 + len) return fail("user data");
        w.userData.push_back({tag, std::vector<uint8_t>(b.begin() + pos + 4, b.begin() + pos + 4 + len)});
        pos += 4 + len;
    }
}

// NAL unit types of an Annex B payload, in order.
inline std::vector<int> nalTypes(const uint8_t* p, size_t n) {
    std::vector<int> types;
    // The scan looks for the start code 00 00 01. A 4-byte start code is found at its second zero,
    // and the match is skipped past so its bytes are not scanned again.
    for (size_t i = 0; i + 4 < n; ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            // The H.265 NAL unit type is bits 1 to 6 of the first header byte, so 0x40 gives 32.
            types.push_back((p[i + 3] >> 1) & 0x3F);
            i += 3;
        }
    return types;
}

}  // namespace zvx_test
