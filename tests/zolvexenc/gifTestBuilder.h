// Builds GIF files byte by byte for the decoder tests, including ones that
// break the format's rules (indices beyond the colour table, frames off the
// screen, short extensions).  Pixels are coded with LZW at code size 8 as
// one code per pixel, with a clear code often enough that the code width
// stays 9 bits.
#pragma once

#include <initializer_list>
#include <vector>

namespace giftest {

using Bytes = std::vector<unsigned char>;

struct Rgb {
  unsigned char r, g, b;
};

class GifBuilder {
 public:
  // Header and logical screen; the global table is written when not empty
  // (its size is rounded up to a power of two with black entries).
  GifBuilder(int width, int height, const std::vector<Rgb>& globalTable, int background = 0) {
    const char* magic = "GIF89a";
    b_.assign(magic, magic + 6);
    put16(width);
    put16(height);
    const int bits = tableBits(globalTable.size());
    b_.push_back(static_cast<unsigned char>(globalTable.empty() ? 0 : (0x80 | 0x70 | (bits - 1))));
    b_.push_back(static_cast<unsigned char>(background));
    b_.push_back(0);
    if (!globalTable.empty()) putTable(globalTable, bits);
  }

  // Graphics control extension; blockLength other than 4 makes it malformed.
  GifBuilder& control(int disposal, int delay, int transparent = -1, int blockLength = 4) {
    b_.insert(b_.end(), {0x21, 0xF9, static_cast<unsigned char>(blockLength)});
    const unsigned char body[4] = {static_cast<unsigned char>((disposal << 2) | (transparent >= 0 ? 1 : 0)),
                                   static_cast<unsigned char>(delay & 255), static_cast<unsigned char>(delay >> 8),
                                   static_cast<unsigned char>(transparent >= 0 ? transparent : 0)};
    for (int i = 0; i < blockLength; ++i) b_.push_back(i < 4 ? body[i] : 0);
    b_.push_back(0);
    return *this;
  }

  // A graphics control extension without any data sub-block.
  GifBuilder& emptyControl() {
    b_.insert(b_.end(), {0x21, 0xF9, 0x00});
    return *this;
  }

  // One frame; pixels are the colour indices in display order, row by row.
  GifBuilder& frame(int left, int top, int width, int height, const std::vector<unsigned char>& pixels,
                    bool interlace = false, const std::vector<Rgb>& localTable = {}) {
    b_.push_back(0x2C);
    put16(left);
    put16(top);
    put16(width);
    put16(height);
    const int bits = tableBits(localTable.size());
    b_.push_back(static_cast<unsigned char>((localTable.empty() ? 0 : (0x80 | (bits - 1))) | (interlace ? 0x40 : 0)));
    if (!localTable.empty()) putTable(localTable, bits);
    std::vector<unsigned char> coded;
    if (interlace) {
      const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int p = 0; p < 4; ++p)
        for (int y = start[p]; y < height; y += step[p])
          coded.insert(coded.end(), pixels.begin() + y * width, pixels.begin() + (y + 1) * width);
    } else {
      coded = pixels;
    }
    putLzw(coded);
    return *this;
  }

  GifBuilder& trailer() {
    b_.push_back(0x3B);
    return *this;
  }

  const Bytes& bytes() const { return b_; }

 private:
  static int tableBits(size_t entries) {
    int bits = 1;
    while ((size_t(1) << bits) < entries) ++bits;
    return bits;
  }
  void put16(int v) {
    b_.push_back(static_cast<unsigned char>(v & 255));
    b_.push_back(static_cast<unsigned char>((v >> 8) & 255));
  }
  void putTable(const std::vector<Rgb>& table, int bits) {
    for (size_t i = 0; i < (size_t(1) << bits); ++i) {
      const Rgb c = i < table.size() ? table[i] : Rgb{0, 0, 0};
      b_.insert(b_.end(), {c.r, c.g, c.b});
    }
  }
  void putLzw(const std::vector<unsigned char>& pixels) {
    Bytes data;
    unsigned acc = 0;
    int nbits = 0;
    auto emit = [&](unsigned code) {
      acc |= code << nbits;
      nbits += 9;
      while (nbits >= 8) {
        data.push_back(static_cast<unsigned char>(acc & 255));
        acc >>= 8;
        nbits -= 8;
      }
    };
    emit(256);
    int sinceClear = 0;
    for (unsigned char p : pixels) {
      if (sinceClear == 200) {
        emit(256);
        sinceClear = 0;
      }
      emit(p);
      ++sinceClear;
    }
    emit(257);
    if (nbits > 0) data.push_back(static_cast<unsigned char>(acc & 255));
    b_.push_back(8);
    for (size_t at = 0; at < data.size(); at += 255) {
      const size_t n = std::min<size_t>(255, data.size() - at);
      b_.push_back(static_cast<unsigned char>(n));
      b_.insert(b_.end(), data.begin() + long(at), data.begin() + long(at + n));
    }
    b_.push_back(0);
  }

  Bytes b_;
};

}  // namespace giftest
