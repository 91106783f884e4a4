// Intra-mode tables used by the mode decision.
#pragma once

#include <cstdint>

namespace h265_codec {

// 1 where the reference samples of an N x N block are smoothed before
// prediction with the mode; [log2N - 2][mode].
extern const int8_t g_intraNeedFilter[4][35];

// Coefficient scan kind of an intra mode: 2 vertical (modes 6..14),
// 1 horizontal (22..30), else 0 diagonal.  Entry 35 is 0.
extern const int8_t g_iIntraModeScanIdx[36];

}  // namespace h265_codec
