// Deblocking sample filters for 8-bit pictures, in place: the luma decision
// with its strong and normal filters for one 4-line segment of an edge, and
// the chroma filter for 2 lines.  The caller chooses the segments and passes
// the final thresholds beta and tC (bit depth 8); these functions only filter.
//
// Every pointer is q0 of the segment's first line: the first sample right of
// a vertical edge or below a horizontal edge.  On a line, pk is the k-th
// sample before the edge and qk the k-th after it (k = 0..3).  Lines of a
// segment are consecutive rows (vertical edge) or columns (horizontal edge).
//
// sides: bit 1 (2) lets the P samples change, bit 0 (1) the Q samples; a side
// that is PCM or transquant-bypass coded keeps its samples by clearing its
// bit.  flags of the normal filter: bit 1 lets p1 change, bit 0 lets q1 change.
#pragma once

#include <cstdint>

namespace h265_codec {

// Decision and filtering of 4 rows across a vertical / 4 columns across a
// horizontal luma edge.
void EdgeFilterLumaVer(uint8_t* q0, int stride, int beta, int tc, int sides);
void EdgeFilterLumaHor(uint8_t* q0, int stride, int beta, int tc, int sides);

// Strong luma filter on 4 lines (p2..q2 change, clipped to +-2 tC).
void PixelFilterLumaVerStrong(uint8_t* q0, int stride, int tc, int sides);
void PixelFilterLumaHorStrong(uint8_t* q0, int stride, int tc, int sides);

// Normal luma filter on 4 lines (p0, q0 and, by flags, p1 and q1 change).
void PixelFilterLumaVerWeak(uint8_t* q0, int stride, int tc, int sides, int flags);
void PixelFilterLumaHorWeak(uint8_t* q0, int stride, int tc, int sides, int flags);

// Chroma filter on 2 lines (p0 and q0 change).
void PixelFilterChromaVer(uint8_t* q0, int stride, int tc, int sides);
void PixelFilterChromaHor(uint8_t* q0, int stride, int tc, int sides);

}  // namespace h265_codec
