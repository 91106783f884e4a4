// TSaoParam: the sample adaptive offset parameters of one CTB.  The frame
// keeps one record per CTB in raster order (indexed by the CTB address); the
// SAO decision fills it, the CTB syntax writer codes it and the SAO
// application filters the reconstruction with it.
#pragma once

#include <cstdint>

namespace h265_codec {

// Values of saoTypeIdx.
constexpr int8_t kSaoTypeOff = -1;
constexpr int8_t kSaoTypeEdge0 = 0;  // horizontal neighbours
constexpr int8_t kSaoTypeEdge1 = 1;  // vertical neighbours
constexpr int8_t kSaoTypeEdge2 = 2;  // 135-degree diagonal, never chosen
constexpr int8_t kSaoTypeEdge3 = 3;  // 45-degree diagonal, never chosen
constexpr int8_t kSaoTypeBand = 4;

// Every field is one byte wide.
struct TSaoParam {
    // [0] luma, [1] chroma (Cb and Cr share the type and the edge class).
    int8_t saoTypeIdx[2];
    // Per component Y, Cb, Cr: first of the four bands with offsets (band
    // offset only; edge choices store 0).
    int8_t saoBandPosition[3];
    // Per component: offsets in elements 0..3, magnitudes up to 3.  Edge
    // offset: element k belongs to edge category k + 1 (categories 1 and 2
    // non-negative, 3 and 4 non-positive).  Band offset: element k belongs to
    // band saoBandPosition + k.  Element 4 is not used.
    int8_t saoOffset[3][5];
    uint8_t saoMergeLeftFlag;  // parameters copied from the left CTB
    uint8_t saoMergeUpFlag;    // parameters copied from the CTB above
    // [0] luma, [1] chroma, kept by the SAO application: bit 0 the CTB's
    // unfiltered right column was saved, bit 1 its unfiltered bottom row.
    uint8_t saoApplyStatus[2];
};

static_assert(sizeof(TSaoParam) == 24, "TSaoParam is a record of 24 one-byte fields");

}  // namespace h265_codec
