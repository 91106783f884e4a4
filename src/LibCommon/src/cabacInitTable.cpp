// Initial values of the CABAC contexts in the encoder's context index order
// (values of ITU-T H.265's context initialisation tables), and the
// process-wide table of initial context bytes by slice type and QP.
#include <cstring>
#include <mutex>

#include "cabacContexts.h"

namespace h265_codec {

// 154 marks a context that the encoder never codes.
const uint8_t g_uchContextInitValueI[kNumCabacContextsI] = {
    139, 141, 157,                 //   0 split_cu_flag
    184, 154, 154, 154,            //   3 part_mode (one context in I slices)
    184,                           //   7 prev_intra_luma_pred_flag
    63,                            //   8 intra_chroma_pred_mode
    154,                           //   9 -
    153, 138, 138,                 //  10 split_transform_flag
    111, 141,                      //  13 cbf_luma
    154, 154, 154,                 //  15 -
    94, 138, 182, 154, 154,        //  18 cbf_cb / cbf_cr
    154, 154,                      //  23 cu_qp_delta_abs
    154, 154,                      //  25 -
    139, 139,                      //  27 transform_skip_flag
    91, 171, 134, 141,             //  29 coded_sub_block_flag
    // 33 sig_coeff_flag luma
    111, 111, 125, 110, 110, 94, 124, 108, 124, 107, 125, 141, 179, 153,
    125, 107, 125, 141, 179, 153, 125, 107, 125, 141, 179, 153, 125,
    // 60 sig_coeff_flag chroma
    140, 139, 182, 182, 152, 136, 152, 136, 153, 136, 139, 111, 136, 139, 111,
    // 75 last_sig_coeff_x_prefix
    110, 110, 124, 125, 140, 153, 125, 127, 140, 109, 111, 143, 127, 111, 79,
    108, 123, 63,
    154, 154, 154, 154, 154, 154, 154, 154, 154, 154, 154, 154,  //  93 -
    // 105 last_sig_coeff_y_prefix
    110, 110, 124, 125, 140, 153, 125, 127, 140, 109, 111, 143, 127, 111, 79,
    108, 123, 63,
    154, 154, 154, 154, 154, 154, 154, 154, 154, 154, 154, 154,  // 123 -
    // 135 coeff_abs_level_greater1_flag
    140, 92, 137, 138, 140, 152, 138, 139, 153, 74, 149, 92, 139, 107, 122, 152,
    140, 179, 166, 182, 140, 227, 122, 197,
    138, 153, 136, 167, 152, 152,  // 159 coeff_abs_level_greater2_flag
    153,                           // 165 sao_merge_left/up_flag
    200,                           // 166 sao_type_idx
};

const uint8_t g_uchContextInitValueP[kNumCabacContexts] = {
    107, 139, 126,                 //   0 split_cu_flag
    154, 139, 154, 154,            //   3 part_mode
    154,                           //   7 prev_intra_luma_pred_flag
    152,                           //   8 intra_chroma_pred_mode
    154,                           //   9 -
    124, 138, 94,                  //  10 split_transform_flag
    153, 111,                      //  13 cbf_luma
    154, 154, 154,                 //  15 -
    149, 107, 167, 154, 154,       //  18 cbf_cb / cbf_cr
    154, 154,                      //  23 cu_qp_delta_abs
    154, 154,                      //  25 -
    139, 139,                      //  27 transform_skip_flag
    121, 140, 61, 154,             //  29 coded_sub_block_flag
    // 33 sig_coeff_flag luma
    155, 154, 139, 153, 139, 123, 123, 63, 153, 166, 183, 140, 136, 153,
    154, 166, 183, 140, 136, 153, 154, 166, 183, 140, 136, 153, 154,
    // 60 sig_coeff_flag chroma
    170, 153, 123, 123, 107, 121, 107, 121, 167, 151, 183, 140, 151, 183, 140,
    // 75 last_sig_coeff_x_prefix
    125, 110, 94, 110, 95, 79, 125, 111, 110, 78, 110, 111, 111, 95, 94,
    108, 123, 108,
    154, 154, 154, 154, 154, 154, 154, 154, 154, 154, 154, 154,  //  93 -
    // 105 last_sig_coeff_y_prefix
    125, 110, 94, 110, 95, 79, 125, 111, 110, 78, 110, 111, 111, 95, 94,
    108, 123, 108,
    154, 154, 154, 154, 154, 154, 154, 154, 154, 154, 154, 154,  // 123 -
    // 135 coeff_abs_level_greater1_flag
    154, 196, 196, 167, 154, 152, 167, 182, 182, 134, 149, 136, 153, 121, 136, 137,
    169, 194, 166, 167, 154, 167, 137, 182,
    107, 167, 91, 122, 107, 167,   // 159 coeff_abs_level_greater2_flag
    153,                           // 165 sao_merge_left/up_flag
    185,                           // 166 sao_type_idx
    197, 185, 201,                 // 167 cu_skip_flag
    79,                            // 170 rqt_root_cbf
    110,                           // 171 merge_flag
    122,                           // 172 merge_idx
    149,                           // 173 pred_mode_flag
    95, 79, 63, 31, 31,            // 174 inter_pred_idc
    140,                           // 179 abs_mvd_greater0_flag
    198,                           // 180 abs_mvd_greater1_flag
    153, 153,                      // 181 ref_idx_l0
    168,                           // 183 mvp_l0_flag
    154,                           // 184 -
};

// Initial values for B slices, in the same index layout as the P table, including the inter-only
// contexts from index 167 on.
const uint8_t g_uchContextInitValueB[kNumCabacContexts] = {
    107, 139, 126,                 //   0 split_cu_flag
    154, 139, 154, 154,            //   3 part_mode
    183,                           //   7 prev_intra_luma_pred_flag
    152,                           //   8 intra_chroma_pred_mode
    154,                           //   9 -
    224, 167, 122,                 //  10 split_transform_flag
    153, 111,                      //  13 cbf_luma
    154, 154, 154,                 //  15 -
    149, 92, 167, 154, 154,        //  18 cbf_cb / cbf_cr
    154, 154,                      //  23 cu_qp_delta_abs
    154, 154,                      //  25 -
    139, 139,                      //  27 transform_skip_flag
    121, 140, 61, 154,             //  29 coded_sub_block_flag
    // 33 sig_coeff_flag luma
    170, 154, 139, 153, 139, 123, 123, 63, 124, 166, 183, 140, 136, 153,
    154, 166, 183, 140, 136, 153, 154, 166, 183, 140, 136, 153, 154,
    // 60 sig_coeff_flag chroma
    170, 153, 138, 138, 122, 121, 122, 121, 167, 151, 183, 140, 151, 183, 140,
    // 75 last_sig_coeff_x_prefix
    125, 110, 124, 110, 95, 94, 125, 111, 111, 79, 125, 126, 111, 111, 79,
    108, 123, 93,
    154, 154, 154, 154, 154, 154, 154, 154, 154, 154, 154, 154,  //  93 -
    // 105 last_sig_coeff_y_prefix
    125, 110, 124, 110, 95, 94, 125, 111, 111, 79, 125, 126, 111, 111, 79,
    108, 123, 93,
    154, 154, 154, 154, 154, 154, 154, 154, 154, 154, 154, 154,  // 123 -
    // 135 coeff_abs_level_greater1_flag
    154, 196, 167, 167, 154, 152, 167, 182, 182, 134, 149, 136, 153, 121, 136, 122,
    169, 208, 166, 167, 154, 152, 167, 182,
    107, 167, 91, 107, 107, 167,   // 159 coeff_abs_level_greater2_flag
    153,                           // 165 sao_merge_left/up_flag
    160,                           // 166 sao_type_idx
    197, 185, 201,                 // 167 cu_skip_flag
    79,                            // 170 rqt_root_cbf
    154,                           // 171 merge_flag
    137,                           // 172 merge_idx
    134,                           // 173 pred_mode_flag
    95, 79, 63, 31, 31,            // 174 inter_pred_idc
    169,                           // 179 abs_mvd_greater0_flag
    198,                           // 180 abs_mvd_greater1_flag
    153, 153,                      // 181 ref_idx_l0
    168,                           // 183 mvp_l0_flag
    154,                           // 184 -
};

// Initial context bytes indexed by [slice type][QP][context index]. initSlice copies one
// [type][QP] row into an engine. As a namespace-scope array it starts zero-filled, and
// H265_CabacGlobeInit writes it.
uint8_t globeCabacContexts[3][kNumCabacQp][kNumCabacContexts];

// Maps one 8-bit init value and a QP to a context byte whose bit 0 is the most probable symbol and
// whose upper bits are the state index. Example: 139 at QP 32 gives slope -5, offset 72, pre 62,
// byte 2 (state 1, MPS 0). Example: 154 at any QP gives slope 0, offset 64, pre 64, byte 1 (state
// 0, MPS 1).
uint8_t CabacInitState(uint8_t initValue, int qp) {
    // The high nibble selects a slope from -45 to 30 in steps of 5.
    const int slope = (initValue >> 4) * 5 - 45;
    // The low nibble selects an offset from -16 to 104 in steps of 8.
    const int offset = ((initValue & 15) << 3) - 16;
    // Arithmetic shift: rounds towards minus infinity like the standard's >>.
    int pre = ((slope * qp) >> 4) + offset;
    // Clamping pre to 1..126 keeps the state index at 0..62, so the byte stays within 0..125.
    pre = pre < 1 ? 1 : (pre > 126 ? 126 : pre);
    // A pre value of 63 or less means MPS 0, with the state counting down from 63. A pre value of
    // 64 or more means MPS 1, with the state counting up from 64.
    return pre <= 63 ? static_cast<uint8_t>((63 - pre) << 1)
                     : static_cast<uint8_t>(((pre - 64) << 1) | 1);
}

namespace {

// Guards fillGlobeCabacContexts so that it runs at most once for the whole process.
std::once_flag g_cabacInitOnce;

void fillGlobeCabacContexts() {
    // One row per QP from 0 to kNumCabacQp - 1, which matches the clamp in initSlice.
    for (int qp = 0; qp < kNumCabacQp; ++qp) {
        for (int i = 0; i < kNumCabacContexts; ++i) {
            globeCabacContexts[kSliceTypeP][qp][i] = CabacInitState(g_uchContextInitValueP[i], qp);
        }
        for (int i = 0; i < kNumCabacContextsI; ++i) {
            globeCabacContexts[kSliceTypeI][qp][i] = CabacInitState(g_uchContextInitValueI[i], qp);
        }
    }
}

}  // namespace

// Must finish before any initSlice call, because initSlice copies rows out of this table. With
// call_once, concurrent callers block until the fill is done and then all see the filled bytes.
void CComCabacEngine::H265_CabacGlobeInit() {
    std::call_once(g_cabacInitOnce, fillGlobeCabacContexts);
}

}  // namespace h265_codec
