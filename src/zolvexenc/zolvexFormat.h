// Byte layout of a Zolvex file.  All integers are little-endian, unsigned.
//
//   file header (21 bytes)
//     0  "ZOLVEX"            magic, no terminator
//     6  0x15 0x00           version bytes
//     8  flags (24 bit)      layer count in the low bits (1..3; 1 for
//                            animations), 0x10 always, 0x20 alpha pictures
//                            follow, 0x40 animation
//    11  A5 80 46            fixed bytes
//    14  width (24 bit)      after scaling, before rounding up to even
//    17  height (24 bit)
//    20  0x01
//   animation block (animations only)
//    21  frame count (16 bit)
//    23  palette entry count P (16 bit; 0 without a global colour map)
//    25  P x 3 bytes R, G, B
//   user-data blocks: tag (16 bit), length N (16 bit, 1..65535), N bytes
//   picture blocks: header E0 FF len(7 or 9) payload-length(32 bit)
//                   [delay (16 bit) in animations], then the HEVC payload
//   end marker: 00 00
//
// The coded pictures are the stored size rounded up to even.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zolvex_format {

constexpr uint8_t kMagic[6] = {'Z', 'O', 'L', 'V', 'E', 'X'};
constexpr uint8_t kVersion[2] = {0x15, 0x00};
constexpr uint8_t kFixedBytes[3] = {0xA5, 0x80, 0x46};
constexpr uint8_t kHeaderTrailer = 0x01;
constexpr size_t kFileHeaderSize = 21;
constexpr size_t kAnimBlockFixedSize = 4;  // frame count + palette count

constexpr uint32_t kFlagLayerMask = 0x0F;
constexpr uint32_t kFlagFormat = 0x10;
constexpr uint32_t kFlagAlpha = 0x20;
constexpr uint32_t kFlagAnimation = 0x40;

constexpr size_t kUserDataHeaderSize = 4;
constexpr int kMaxUserDataLength = 65535;
constexpr uint16_t kUserDataTagExif = 0x1000;

constexpr uint8_t kPictureMarker0 = 0xE0;
constexpr uint8_t kPictureMarker1 = 0xFF;
constexpr size_t kPictureHeaderSize = 7;
constexpr size_t kAnimPictureHeaderSize = 9;

constexpr size_t kEndMarkerSize = 2;

constexpr int kMaxSide = 16384;           // pixels, each side
constexpr int64_t kMaxPixels = int64_t(1) << 27;
constexpr int kMaxFrames = 4096;
constexpr int kMaxPaletteEntries = 256;

// Stored display time: a delay below 2 (1/100 s) is shown as 10.
inline uint16_t StoredDelay(int delay) {
    return delay < 2 ? 10 : uint16_t(delay);
}

inline void PutLE16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void PutLE24(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
}
inline void PutLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

}  // namespace zolvex_format
