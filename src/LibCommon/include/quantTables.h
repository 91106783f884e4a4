// Quantisation tables by QP (0..51) and the 4:2:0 chroma QP mapping.
#pragma once

#include <cstdint>

namespace h265_codec {

extern const int8_t g_iQpDiv6Table[52];    // QP / 6
extern const int8_t g_iQpMod6Table[52];    // QP % 6
extern const int16_t g_quantScales[6];     // forward scale by QP % 6
extern const int8_t g_invQuantScales[6];   // levelScale by QP % 6
extern const int8_t g_ucChromaScale[58];   // QpC for qPi 0..57

}  // namespace h265_codec
