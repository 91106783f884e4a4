// Fixed tables of the CABAC engine and of residual/syntax coding.
// Read-only, filled at compile time, shared by every thread.
#pragma once

#include <cstdint>

namespace h265_codec {

// LPS sub-range, indexed [pStateIdx][(range >> 6) & 3].
extern const uint8_t g_uchRangeTabLPS[64][4];
// Context byte after coding a bin: index contextByte * 2 + bin, where
// contextByte = (pStateIdx << 1) | valMps.
extern const uint8_t g_uchCabacNextState[256];
// Left shifts that bring a range back to 256..510, indexed by range >> 3.
extern const uint8_t g_uchRenormShift[64];
// Cost of one bin in 1/32768 bit, indexed by contextByte ^ bin
// (even entries: the MPS of a state, odd entries: its LPS).
extern const int32_t g_iEntroyBits[128];

// Length in bits of ue(v) for v = 0..255.
extern const int8_t g_chUELength[256];
// last_sig_coeff prefix of a last position 0..31.
extern const int8_t g_chGroupIdx[32];
// First position of each last_sig_coeff prefix value 0..9.
extern const int8_t g_chMinInGroup[10];
// sig_coeff_flag context of a position inside a 4x4 block.
extern const int8_t g_chCtxIndMap[16];
// Rice parameter k grows when a level exceeds entry k.
extern const uint8_t g_uchTRMaxForRiceParam[5];
// intra_chroma_pred_mode (0..3) that names a luma mode directly, else 4.
extern const int8_t g_iChromaDirPos[36];

}  // namespace h265_codec
