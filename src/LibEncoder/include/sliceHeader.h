// slice_segment_header: the header of the one slice segment that carries a
// whole picture, its creation with the encoder's constant settings, the
// per-picture update and its RBSP writer.  Member names are the syntax
// element names; where a member holds a value rather than the coded form,
// its comment says so.
#pragma once

#include <cstdint>

#include "encBitStreamWrite.h"
#include "encParam.h"
#include "paramSets.h"
#include "refPicSet.h"
#include "sliceType.h"

namespace h265_codec {

constexpr int kMaxLongTermRefsSlice = 32;

// NAL unit types the encoder gives its slices.
constexpr int32_t kNalTrailN = 0;
constexpr int32_t kNalTrailR = 1;
constexpr int32_t kNalIdrWRadl = 19;
constexpr int32_t kNalIdrNLp = 20;

struct slice_segment_header {
    int32_t nal_unit_type;  // of the slice NAL unit; not written in the header
    uint8_t first_slice_segment_in_pic_flag;
    uint8_t no_output_of_prior_pics_flag;
    int32_t slice_pic_parameter_set_id;
    uint8_t dependent_slice_segment_flag;
    int32_t slice_segment_address;
    int32_t slice_type;  // SLICE_TYPE: 2 I, 1 P
    uint8_t pic_output_flag;
    uint8_t colour_plane_id;
    int32_t slice_pic_order_cnt_lsb;  // the whole POC; written modulo the lsb range
    uint8_t short_term_ref_pic_set_sps_flag;
    uint8_t short_term_ref_pic_set_idx;
    ShortTermRefPicSet* st_ref_pic_set;  // the header's own set, behind the record
    // Long-term reference pictures (never used by this encoder: all 0).
    uint8_t num_long_term_sps;
    uint8_t num_long_term_pics;
    uint8_t lt_idx_sps[kMaxLongTermRefsSlice];
    int32_t poc_lsb_lt[kMaxLongTermRefsSlice];
    uint8_t used_by_curr_pic_lt_flag[kMaxLongTermRefsSlice];
    uint8_t delta_poc_msb_present_flag[kMaxLongTermRefsSlice];
    int32_t delta_poc_msb_cycle_lt[kMaxLongTermRefsSlice];
    uint8_t slice_temporal_mvp_enabled_flag;
    uint8_t slice_sao_luma_flag;
    uint8_t slice_sao_chroma_flag;
    uint8_t num_ref_idx_active_override_flag;
    uint8_t num_ref_idx_l0_active_minus1;
    uint8_t num_ref_idx_l1_active_minus1;
    // B-slice and collocated-picture members; 0 in this encoder.
    uint8_t mvd_l1_zero_flag;
    uint8_t cabac_init_flag;
    uint8_t collocated_from_l0_flag;
    uint8_t collocated_ref_idx;
    uint8_t max_num_merge_cand;  // the count itself (coded as 5 minus it)
    int8_t slice_qp_delta;
    int8_t slice_cb_qp_offset;
    int8_t slice_cr_qp_offset;
    uint8_t deblocking_filter_override_flag;
    uint8_t slice_deblocking_filter_disabled_flag;  // the PPS value unless overridden
    int8_t slice_beta_offset;                       // twice slice_beta_offset_div2
    int8_t slice_tc_offset;                         // twice slice_tc_offset_div2
    uint8_t slice_loop_filter_across_slices_enabled_flag;
    int32_t num_entry_point_offsets;
    int32_t offset_len_minus1;
    int32_t* entry_point_offset_minus1;  // one entry per substream, the last included
    int32_t iEntryPointCapacity;         // entries the array holds
};

// One raw block holding a zeroed header and, behind it, its own reference
// picture set (st_ref_pic_set points at it).  Null when allocation fails.
slice_segment_header* create_slice_segment_header();
// Releases the entry point array and the block; clears the caller's pointer.
// A null header is ignored.
void destroy_slice_segment_header(slice_segment_header*& pHeader);

// The encoder's header with its constant members set from pParam (pPps,
// bSao, iQp, bWppEnable, iPicHeightbyCtb) and an entry point array from
// pParam->pMemPool with one entry per substream.  Null when an allocation
// fails.
slice_segment_header* create_enc_slice_segment_header(TEncParam* pParam);
// After a reconfiguration: num_entry_point_offsets = iPicHeightbyCtb - 1
// with wavefront processing, else 1; the entry point array grows when the
// new picture has more rows than it holds.  H265_ERR_NO_MEM when it cannot.
uint32_t reconfig_enc_slice_segment_header(slice_segment_header* pHeader, TEncParam* pParam);

// The per-picture members, from the picture's slice type, POC and temporal
// layer, the sizes of its reference lists (list 0, list 1) and its reference
// picture set: rpsIdx -1 copies pRps into the header's own explicit set,
// otherwise the header names SPS set rpsIdx.  Returns 0.
int InitSliceHeaderForPic(slice_segment_header* pHeader, const TEncParam* pParam, SLICE_TYPE eSliceType, int32_t iPoc,
                          int32_t iTemporalLayer, const int32_t aiNumRefIdx[2], const ShortTermRefPicSet* pRps,
                          int rpsIdx);

// The per-picture members of the picture the encoder is about to code: its
// slice type, POC and GOP entry (temporal layer) from pInputPic and its list
// sizes from pParam->pRefPicList.  Returns 0.
int InitSliceHeader(slice_segment_header* pHeader, TEncParam* pParam, TInputPic* pInputPic, ShortTermRefPicSet* pRps,
                    int rpsIdx);

// Writes the header and byte_alignment() into pWriter, closing it; the PPS
// and SPS are taken from pParam.  H265_ERR_FAIL, with the writer's content
// undefined, for forms this encoder does not produce: a segment that does not
// begin the picture, a dependent segment, B slices, a P slice under weighted
// prediction or with reference list modification syntax; also when the
// header's own reference set cannot be written or the entry point array
// holds fewer entries than are written.
uint32_t Write_slice_segment_header(const slice_segment_header* pHeader, const TEncParam* pParam,
                                    CBitStreamWriter* pWriter);

// The 64-bit word with its byte order reversed.
inline uint64_t endian_fix(uint64_t x) { return __builtin_bswap64(x); }

}  // namespace h265_codec
