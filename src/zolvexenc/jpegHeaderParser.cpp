#include "jpegHeaderParser.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

namespace {

// ITU-T T.81 Table K.1, the reference luminance quantisation table, in
// natural (row-major) order.
const unsigned kReferenceLuma[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

// Zigzag index of each natural position r * 8 + c.
const unsigned char kZigzagOfNatural[64] = {
    0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42,
    3,  8,  12, 17, 25, 30, 41, 43, 9,  11, 18, 24, 31, 40, 44, 53,
    10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38, 46, 51, 55, 60,
    21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};

enum : unsigned char { kSOS = 0xDA, kDQT = 0xDB, kAPP1 = 0xE1 };

// One marker segment found by the walk: its code, the position of its
// length field and the length (which counts the length field itself).
struct Segment {
  unsigned char code;
  const unsigned char* lengthField;
  unsigned length;
};

// Reads the segment at *pos and moves *pos to the next one.  Returns false
// when the bytes there are not a marker or the segment runs past end.
bool nextSegment(const unsigned char** pos, const unsigned char* end, Segment* seg) {
  const unsigned char* p = *pos;
  if (p >= end || *p != 0xFF) return false;
  while (p < end && *p == 0xFF) ++p;  // fill bytes
  if (end - p < 3) return false;
  seg->code = p[0];
  seg->lengthField = p + 1;
  seg->length = (unsigned(p[1]) << 8) | p[2];
  if (seg->length < 2 || seg->length > size_t(end - seg->lengthField)) return false;
  *pos = seg->lengthField + seg->length;
  return true;
}

bool startsWithSoi(const unsigned char* data, unsigned length) {
  return data && length >= 2 && data[0] == 0xFF && data[1] == 0xD8;
}

void setBounds(jdec_private* priv, const unsigned char* data, unsigned length) {
  priv->pStreamBegin = data + 2;
  priv->pStreamEnd = data + length;
  priv->uStreamLength = length - 2;
}

// Reads the tables of one DQT segment body (after its length field).
int readDqtBody(jdec_private* priv, const unsigned char* p, const unsigned char* end) {
  while (p < end) {
    const unsigned precision = *p >> 4;
    const unsigned id = *p & 15;
    ++p;
    if (id > 2) return -1;
    const unsigned bytes = precision ? 2 : 1;
    unsigned zigzag[64];
    for (unsigned k = 0; k < 64; ++k) {
      if (size_t(end - p) < bytes) return 0;  // the segment ends inside the table
      zigzag[k] = bytes == 2 ? (unsigned(p[0]) << 8) | p[1] : p[0];
      p += bytes;
    }
    for (unsigned n = 0; n < 64; ++n) priv->uQuantTables[id][n] = zigzag[kZigzagOfNatural[n]];
  }
  return 0;
}

}  // namespace

jdec_private* jpeg_parser_init() {
  jdec_private* priv = static_cast<jdec_private*>(calloc(1, sizeof(jdec_private)));
  return priv;
}

int jpeg_parser_parse_quant_table(jdec_private* priv, const unsigned char* data, unsigned length) {
  if (!priv || !startsWithSoi(data, length)) return -1;
  setBounds(priv, data, length);
  const unsigned char* pos = priv->pStreamBegin;
  Segment seg;
  while (nextSegment(&pos, priv->pStreamEnd, &seg)) {
    if (seg.code == kSOS) return 0;  // no DQT before the scan: tables stay 0
    if (seg.code == kDQT) return readDqtBody(priv, seg.lengthField + 2, seg.lengthField + seg.length);
  }
  return -1;
}

float jpeg_parser_get_quality_factor(const unsigned char* data, unsigned length) {
  jdec_private* priv = jpeg_parser_init();
  if (!priv) return 0;
  float quality = 0;
  if (jpeg_parser_parse_quant_table(priv, data, length) == 0) {
    double sum = 0;
    bool allOnes = true;
    for (int n = 0; n < 64; ++n) {
      const unsigned q = priv->uQuantTables[0][n];
      if (q == 0) {
        sum += 999.99;
        allOnes = false;
      } else {
        sum += q * 100.0 / kReferenceLuma[n];
        if (q != 1) allOnes = false;
      }
    }
    if (allOnes) {
      quality = 100;
    } else {
      const double mean = sum / 64;
      quality = float((mean > 100 || isnan(mean)) ? 5000 / mean : (200 - mean) / 2);
    }
  }
  free(priv);
  return quality;
}

int jpeg_parser_parse_exif(jdec_private* priv, const unsigned char* data, unsigned length) {
  if (!priv || !priv->pExifBuffer || !startsWithSoi(data, length)) return -1;
  setBounds(priv, data, length);
  const unsigned char* pos = priv->pStreamBegin;
  Segment seg;
  while (nextSegment(&pos, priv->pStreamEnd, &seg)) {
    if (seg.code == kSOS) return 0;
    if (seg.code == kAPP1 && seg.length >= 6 && memcmp(seg.lengthField + 2, "Exif", 4) == 0) {
      memcpy(priv->pExifBuffer, seg.lengthField, seg.length);
      priv->iExifLength = int32_t(seg.length);
    }
  }
  // The data ended (or a segment ran past it) before any scan.
  return -1;
}

int jpeg_parser_get_exif(const unsigned char* data, unsigned length, unsigned char* out) {
  if (!out) return 0;
  jdec_private* priv = jpeg_parser_init();
  if (!priv) return 0;
  priv->pExifBuffer = out;
  const int ok = jpeg_parser_parse_exif(priv, data, length);
  const int result = (ok == 0 && priv->iExifLength > 0) ? priv->iExifLength : 0;
  free(priv);
  return result;
}
