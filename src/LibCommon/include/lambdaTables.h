// The encoder's own tables by QP (0..51): quantiser steps and the lambdas
// of its cost functions.  Read-only, initialised at compile time.
#pragma once

#include <cstdint>

namespace h265_codec {

constexpr int kQpNum = 52;
constexpr int kQstepNum = 229;  // integer quantiser steps 0..228

extern const uint16_t g_qp2qstep[kQpNum];         // quantiser step x 128
extern const uint16_t g_lambdaSAD[kQpNum];        // lambda of SAD costs
extern const uint16_t g_lambdaSSD[kQpNum];        // lambda of squared-error costs
extern const uint16_t g_lambdaSSDforSAO[kQpNum];  // lambda of the SAO decision

// Kept alongside, not read by the encoder.
extern const uint16_t g_lambdaSADforRDO[kQpNum];
extern const uint16_t g_qp2qstep2[kQpNum];        // integer quantiser step
extern const uint16_t g_qstep2qp[kQstepNum];      // QP of an integer step
extern const int8_t g_iMergeCombineList0[12];
extern const int8_t g_iMergeCombineList1[12];

}  // namespace h265_codec
