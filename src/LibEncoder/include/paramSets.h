// Syntax records of the video, sequence and picture parameter sets and of
// profile, tier and level, and their RBSP writers.  The written syntax is that
// of 8-bit 4:2:0 Main profile streams; scaling lists, VUI, tiles and
// extensions are reduced to their presence flags.  Member names are the
// syntax element names; where a member holds the value itself rather than the
// coded one (minus a constant or a difference), its comment says so.
#pragma once

#include <cstdint>

#include "encBitStreamWrite.h"
#include "refPicSet.h"

namespace h265_codec {

constexpr int kMaxSubLayers = 5;      // per-sub-layer arrays
constexpr int kMaxLongTermRefsSps = 16;

struct profile_tile_level {
    uint8_t general_profile_space;
    uint8_t general_tier_flag;
    uint8_t general_profile_idc;
    uint8_t general_profile_compatibility_flag[32];
    uint8_t general_progressive_source_flag;
    uint8_t general_interlaced_source_flag;
    uint8_t general_non_packed_constraint_flag;
    uint8_t general_frame_only_constraint_flag;
    uint8_t general_level_idc;
    uint8_t sub_layer_profile_present_flag[kMaxSubLayers];
    uint8_t sub_layer_level_present_flag[kMaxSubLayers];
    uint8_t sub_layer_profile_space[kMaxSubLayers];
    uint8_t sub_layer_tier_flag[kMaxSubLayers];
    uint8_t sub_layer_profile_idc[kMaxSubLayers];
    uint8_t sub_layer_profile_compatibility_flag[kMaxSubLayers][32];
    uint8_t sub_layer_progressive_source_flag[kMaxSubLayers];
    uint8_t sub_layer_interlaced_source_flag[kMaxSubLayers];
    uint8_t sub_layer_non_packed_constraint_flag[kMaxSubLayers];
    uint8_t sub_layer_frame_only_constraint_flag[kMaxSubLayers];
    uint8_t sub_layer_level_idc[kMaxSubLayers];
};

struct VPS {
    uint8_t vps_video_parameter_set_id;
    uint8_t vps_max_sub_layers_minus1;  // at most 4
    uint8_t vps_max_layer_id;
    uint8_t vps_temporal_id_nesting_flag;
    profile_tile_level profile_tier_level;
    uint8_t vps_sub_layer_ordering_info_present_flag;
    int32_t vps_max_dec_pic_buffering[kMaxSubLayers];  // the buffering itself (coded minus 1)
    int32_t vps_max_num_reorder_pics[kMaxSubLayers];
    int32_t vps_max_latency_increase_plus1[kMaxSubLayers];
};

struct SPS {
    uint8_t sps_video_parameter_set_id;
    uint8_t sps_max_sub_layers_minus1;  // at most 4
    uint8_t sps_temporal_id_nesting_flag;
    uint8_t sps_seq_parameter_set_id;
    uint8_t chroma_format_idc;
    uint8_t separate_colour_plane_flag;
    profile_tile_level profile_tier_level;
    uint16_t pic_width_in_luma_samples;
    uint16_t pic_height_in_luma_samples;
    uint8_t conformance_window_flag;
    uint16_t conf_win_left_offset;
    uint16_t conf_win_right_offset;
    uint16_t conf_win_top_offset;
    uint16_t conf_win_bottom_offset;
    uint8_t bit_depth_luma;               // the bit depth itself (coded minus 8)
    uint8_t bit_depth_chroma;             // the bit depth itself (coded minus 8)
    int32_t log2_max_pic_order_cnt_lsb;   // the lsb length itself (coded minus 4)
    uint8_t sps_sub_layer_ordering_info_present_flag;
    int32_t sps_max_dec_pic_buffering_minus1[kMaxSubLayers];
    int32_t sps_max_num_reorder_pics[kMaxSubLayers];
    int32_t sps_max_latency_increase_plus1[kMaxSubLayers];
    uint16_t log2_min_luma_coding_block_size;     // coded minus 3
    uint16_t log2_max_luma_coding_block_size;     // coded as max - min
    uint16_t log2_min_luma_transform_block_size;  // coded minus 2
    uint16_t log2_max_luma_transform_block_size;  // coded as max - min
    uint8_t max_transform_hierarchy_depth_inter;
    uint8_t max_transform_hierarchy_depth_intra;
    uint8_t scaling_list_enabled_flag;
    uint8_t sps_scaling_list_data_present_flag;
    uint8_t amp_enabled_flag;
    uint8_t sample_adaptive_offset_enabled_flag;
    uint8_t pcm_enabled_flag;
    uint8_t pcm_loop_filter_disabled_flag;
    uint8_t pcm_sample_bit_depth_luma_minus1;
    uint8_t pcm_sample_bit_depth_chroma_minus1;
    int32_t log2_min_pcm_luma_coding_block_size;  // coded minus 3
    int32_t log2_max_pcm_luma_coding_block_size;  // coded as max - min
    uint8_t num_short_term_ref_pic_sets;
    ShortTermRefPicSet* st_ref_pic_set;           // num_short_term_ref_pic_sets entries
    uint8_t long_term_ref_pics_present_flag;
    uint8_t num_long_term_ref_pics_sps;
    int32_t lt_ref_pic_poc_lsb_sps[kMaxLongTermRefsSps];
    uint8_t used_by_curr_pic_lt_sps_flag[kMaxLongTermRefsSps];
    uint8_t sps_temporal_mvp_enabled_flag;
    uint8_t strong_intra_smoothing_enabled_flag;
    uint8_t vui_parameters_present_flag;
    uint8_t sps_extension_flag;
};

struct PPS {
    uint8_t pps_pic_parameter_set_id;
    uint8_t pps_seq_parameter_set_id;
    uint8_t dependent_slice_segments_enabled_flag;
    uint8_t output_flag_present_flag;
    uint8_t num_extra_slice_header_bits;
    uint8_t sign_data_hiding_enabled_flag;
    uint8_t cabac_init_present_flag;
    uint8_t num_ref_idx_l0_default_active_minus1;
    uint8_t num_ref_idx_l1_default_active_minus1;
    int8_t init_qp_minus26;
    uint8_t constrained_intra_pred_flag;
    uint8_t transform_skip_enabled_flag;
    uint8_t cu_qp_delta_enabled_flag;
    uint8_t diff_cu_qp_delta_depth;
    int8_t pps_cb_qp_offset;
    int8_t pps_cr_qp_offset;
    uint8_t pps_slice_chroma_qp_offsets_present_flag;
    uint8_t weighted_pred_flag;
    uint8_t weighted_bipred_flag;
    uint8_t transquant_bypass_enabled_flag;
    uint8_t tiles_enabled_flag;
    uint8_t entropy_coding_sync_enabled_flag;
    uint8_t pps_loop_filter_across_slices_enabled_flag;
    uint8_t deblocking_filter_control_present_flag;
    uint8_t deblocking_filter_override_enabled_flag;
    uint8_t pps_deblocking_filter_disabled_flag;
    int8_t pps_beta_offset_div2;
    int8_t pps_tc_offset_div2;
    uint8_t pps_scaling_list_data_present_flag;
    uint8_t lists_modification_present_flag;
    uint8_t log2_parallel_merge_level;  // the level itself (coded minus 2)
    uint8_t slice_segment_header_extension_present_flag;
    uint8_t pps_extension_flag;
};

// Writes the whole RBSP of a parameter set, trailing bits included (the
// writer is closed afterwards).  Instances for VPS, SPS and PPS.
template <typename T>
void Write_ParamSet(const T* pParamSet, CBitStreamWriter* pWriter);
template <>
void Write_ParamSet<VPS>(const VPS* pParamSet, CBitStreamWriter* pWriter);
template <>
void Write_ParamSet<SPS>(const SPS* pParamSet, CBitStreamWriter* pWriter);
template <>
void Write_ParamSet<PPS>(const PPS* pParamSet, CBitStreamWriter* pWriter);

void Write_profile_tile_level(const profile_tile_level* pPtl, uint8_t maxNumSubLayersMinus1,
                              CBitStreamWriter* pWriter);

// Writes one short-term reference picture set.  bIdxNotZero: the set is not
// the first of the SPS (the prediction flag is coded); bInSliceHeader: the
// slice header's own set (delta_idx is coded).  A predicted set is coded
// against pRefSet; without it, against the record just before pSet in the
// SPS array (a slice header's predicted set needs pRefSet).
// H265_ERR_FAIL, with nothing written, for a null set, a predicted set
// without a reference or with delta_rps 0, or more deltas than the record
// holds; otherwise H265_OK.
uint32_t Write_short_term_ref_pic_set(const ShortTermRefPicSet* pSet, bool bIdxNotZero, bool bInSliceHeader,
                                      CBitStreamWriter* pWriter, const ShortTermRefPicSet* pRefSet = nullptr);

}  // namespace h265_codec
