// RBSP writers of VPS, SPS, PPS, profile/tier/level and short-term
// reference picture sets, element by element in syntax order.
#include "paramSets.h"

namespace h265_codec {

namespace {

// Counts that index the records' arrays are kept inside them, so a bad
// record yields a self-consistent (if unintended) RBSP and no stray reads.
uint8_t subLayersMinus1(uint8_t m) { return m < kMaxSubLayers ? m : kMaxSubLayers - 1; }

// Writes sub-layer i's profile fields in the layout of the general ones, 88 bits in all; the 44
// reserved zero bits go out as a 32-bit and a 12-bit write.
void writeSubLayerProfile(const profile_tile_level* p, int i, CBitStreamWriter* w) {
    w->WriteBits(p->sub_layer_profile_space[i], 2);
    w->WriteFlag(p->sub_layer_tier_flag[i]);
    w->WriteBits(p->sub_layer_profile_idc[i], 5);
    for (int j = 0; j < 32; ++j) w->WriteFlag(p->sub_layer_profile_compatibility_flag[i][j]);
    w->WriteFlag(p->sub_layer_progressive_source_flag[i]);
    w->WriteFlag(p->sub_layer_interlaced_source_flag[i]);
    w->WriteFlag(p->sub_layer_non_packed_constraint_flag[i]);
    w->WriteFlag(p->sub_layer_frame_only_constraint_flag[i]);
    w->WriteBits(0, 32);  // sub_layer_reserved_zero_44bits
    w->WriteBits(0, 12);
}

}  // namespace

// Writes the 96-bit general profile and level, then data for m sub-layers, m being the clamped
// count. Each has two present flags, and when m > 0 entries m to 7 get 2 padding bits each, so
// flags and padding fill 16 bits: e.g. m = 2 gives 4 flag bits and 12 padding bits. Per sub-layer
// the 88-bit profile and 8-bit level follow only where flagged.
void Write_profile_tile_level(const profile_tile_level* p, uint8_t maxNumSubLayersMinus1, CBitStreamWriter* w) {
    const int m = subLayersMinus1(maxNumSubLayersMinus1);
    w->WriteBits(p->general_profile_space, 2);
    w->WriteFlag(p->general_tier_flag);
    w->WriteBits(p->general_profile_idc, 5);
    for (int j = 0; j < 32; ++j) w->WriteFlag(p->general_profile_compatibility_flag[j]);
    w->WriteFlag(p->general_progressive_source_flag);
    w->WriteFlag(p->general_interlaced_source_flag);
    w->WriteFlag(p->general_non_packed_constraint_flag);
    w->WriteFlag(p->general_frame_only_constraint_flag);
    w->WriteBits(0, 32);  // general_reserved_zero_44bits
    w->WriteBits(0, 12);
    w->WriteBits(p->general_level_idc, 8);
    for (int i = 0; i < m; ++i) {
        w->WriteFlag(p->sub_layer_profile_present_flag[i]);
        w->WriteFlag(p->sub_layer_level_present_flag[i]);
    }
    if (m > 0) {
        for (int i = m; i < 8; ++i) w->WriteBits(0, 2);  // reserved_zero_2bits
    }
    for (int i = 0; i < m; ++i) {
        if (p->sub_layer_profile_present_flag[i]) writeSubLayerProfile(p, i, w);
        if (p->sub_layer_level_present_flag[i]) w->WriteBits(p->sub_layer_level_idc[i], 8);
    }
}

// Writes a short-term RPS either predicted from a reference set or as explicit delta POC lists.
// Prediction applies only to sets other than index 0 with inter_ref_pic_set_prediction_flag set;
// the reference is pRefSet if given, else the preceding array element when in the SPS, and a
// slice-header call without pRefSet fails. Each H265_ERR_FAIL is returned before any bit is
// written.
uint32_t Write_short_term_ref_pic_set(const ShortTermRefPicSet* s, bool bIdxNotZero, bool bInSliceHeader,
                                      CBitStreamWriter* w, const ShortTermRefPicSet* pRefSet) {
    if (!s) return H265_ERR_FAIL;
    const bool predicted = bIdxNotZero && s->inter_ref_pic_set_prediction_flag;
    if (predicted) {
        const ShortTermRefPicSet* ref = pRefSet ? pRefSet : (bInSliceHeader ? nullptr : s - 1);
        // Entries 0..num_delta_pocs of the reference carry flags.
        if (!ref || ref->num_delta_pocs >= kMaxRpsDeltas || s->delta_rps == 0) return H265_ERR_FAIL;
        w->WriteFlag(1);
        // delta_idx_minus1 exists only in the slice-header form.
        if (bInSliceHeader) w->WriteUe(static_cast<uint32_t>(s->delta_idx - 1));
        const int delta = s->delta_rps;
        // delta_rps is nonzero here, so the sign bit is 1 exactly for negative values; the
        // magnitude goes out minus one, e.g. -2 gives sign 1 and value 1.
        w->WriteFlag(delta <= 0 ? 1 : 0);  // delta_rps_sign
        w->WriteUe(static_cast<uint32_t>((delta < 0 ? -delta : delta) - 1));
        // The loop is inclusive, giving num_delta_pocs + 1 entries; use_delta_flag is present only
        // when the used flag is not 1.
        for (int j = 0; j <= ref->num_delta_pocs; ++j) {
            w->WriteFlag(s->used_by_curr_pic_flag[j]);
            if (s->used_by_curr_pic_flag[j] != 1) w->WriteFlag(s->use_delta_flag[j]);
        }
        return H265_OK;
    }
    if (s->num_negative_pics + s->num_positive_pics > kMaxRpsDeltas) return H265_ERR_FAIL;
    // The prediction flag is written only for sets other than index 0.
    if (bIdxNotZero) w->WriteFlag(0);
    w->WriteUe(s->num_negative_pics);
    w->WriteUe(s->num_positive_pics);
    // Each delta is coded as its gap to the previous entry minus one, starting from the current
    // POC: e.g. negatives -1, -3 give 0 and 1, positives 2, 5 give 1 and 2. The 64-bit accumulator
    // keeps the subtraction from overflowing.
    int64_t poc = 0;
    for (int i = 0; i < s->num_negative_pics; ++i) {
        w->WriteUeBig(static_cast<uint32_t>(poc - s->delta_poc[i] - 1));  // delta_poc_s0_minus1
        w->WriteFlag(s->used_by_curr_pic[i]);
        poc = s->delta_poc[i];
    }
    poc = 0;
    for (int i = s->num_negative_pics; i < s->num_negative_pics + s->num_positive_pics; ++i) {
        w->WriteUeBig(static_cast<uint32_t>(s->delta_poc[i] - poc - 1));  // delta_poc_s1_minus1
        w->WriteFlag(s->used_by_curr_pic[i]);
        poc = s->delta_poc[i];
    }
    return H265_OK;
}

// Writes the VPS RBSP with one layer, no layer sets, no timing info and no extension. The clamped
// sub-layer count is written, so the count in the bitstream matches the loops that follow.
template <>
void Write_ParamSet<VPS>(const VPS* v, CBitStreamWriter* w) {
    const uint8_t m = subLayersMinus1(v->vps_max_sub_layers_minus1);
    w->WriteBits(v->vps_video_parameter_set_id, 4);
    w->WriteBits(3, 2);   // vps_reserved_three_2bits
    w->WriteBits(0, 6);   // vps_max_layers_minus1
    w->WriteBits(m, 3);
    w->WriteFlag(v->vps_temporal_id_nesting_flag);
    w->WriteBits(0xFFFF, 16);  // vps_reserved_0xffff_16bits
    Write_profile_tile_level(&v->profile_tier_level, m, w);
    w->WriteFlag(v->vps_sub_layer_ordering_info_present_flag);
    // With ordering info present every sub-layer 0 to m gets an entry, otherwise only entry m,
    // e.g. m = 2 writes index 2 alone. vps_max_dec_pic_buffering is held plus one and written
    // minus one.
    for (int i = v->vps_sub_layer_ordering_info_present_flag ? 0 : m; i <= m; ++i) {
        w->WriteUe(static_cast<uint32_t>(v->vps_max_dec_pic_buffering[i] - 1));
        w->WriteUe(static_cast<uint32_t>(v->vps_max_num_reorder_pics[i]));
        w->WriteUeBig(static_cast<uint32_t>(v->vps_max_latency_increase_plus1[i]));
    }
    w->WriteBits(v->vps_max_layer_id, 6);
    w->WriteUe(0);     // vps_num_layer_sets_minus1
    w->WriteFlag(0);   // vps_timing_info_present_flag
    w->WriteFlag(0);   // vps_extension_flag
    w->WriteRbspTrailingBits();
}

// Writes the SPS RBSP in syntax order; block sizes go out as an offset from their minimum plus max
// minus min, e.g. log2 coding block sizes 3 and 6 give 0 and 3.
template <>
void Write_ParamSet<SPS>(const SPS* s, CBitStreamWriter* w) {
    const uint8_t m = subLayersMinus1(s->sps_max_sub_layers_minus1);
    w->WriteBits(s->sps_video_parameter_set_id, 4);
    w->WriteBits(m, 3);
    w->WriteFlag(s->sps_temporal_id_nesting_flag);
    Write_profile_tile_level(&s->profile_tier_level, m, w);
    w->WriteUe(s->sps_seq_parameter_set_id);
    w->WriteUe(s->chroma_format_idc);
    if (s->chroma_format_idc == 3) w->WriteFlag(s->separate_colour_plane_flag);
    w->WriteUeBig(s->pic_width_in_luma_samples);
    w->WriteUeBig(s->pic_height_in_luma_samples);
    w->WriteFlag(s->conformance_window_flag);
    if (s->conformance_window_flag) {
        w->WriteUe(s->conf_win_left_offset);
        w->WriteUe(s->conf_win_right_offset);
        w->WriteUe(s->conf_win_top_offset);
        w->WriteUe(s->conf_win_bottom_offset);
    }
    w->WriteUe(static_cast<uint32_t>(s->bit_depth_luma - 8));
    w->WriteUe(static_cast<uint32_t>(s->bit_depth_chroma - 8));
    w->WriteUe(static_cast<uint32_t>(s->log2_max_pic_order_cnt_lsb - 4));
    w->WriteFlag(s->sps_sub_layer_ordering_info_present_flag);
    // Same ordering-info rule as the VPS, but sps_max_dec_pic_buffering_minus1 is already stored
    // minus one.
    for (int i = s->sps_sub_layer_ordering_info_present_flag ? 0 : m; i <= m; ++i) {
        w->WriteUe(static_cast<uint32_t>(s->sps_max_dec_pic_buffering_minus1[i]));
        w->WriteUe(static_cast<uint32_t>(s->sps_max_num_reorder_pics[i]));
        w->WriteUe(static_cast<uint32_t>(s->sps_max_latency_increase_plus1[i]));
    }
    w->WriteUe(static_cast<uint32_t>(s->log2_min_luma_coding_block_size - 3));
    w->WriteUe(static_cast<uint32_t>(s->log2_max_luma_coding_block_size - s->log2_min_luma_coding_block_size));
    w->WriteUe(static_cast<uint32_t>(s->log2_min_luma_transform_block_size - 2));
    w->WriteUe(static_cast<uint32_t>(s->log2_max_luma_transform_block_size - s->log2_min_luma_transform_block_size));
    w->WriteUe(s->max_transform_hierarchy_depth_inter);
    w->WriteUe(s->max_transform_hierarchy_depth_intra);
    w->WriteFlag(s->scaling_list_enabled_flag);
    if (s->scaling_list_enabled_flag) w->WriteFlag(s->sps_scaling_list_data_present_flag);
    w->WriteFlag(s->amp_enabled_flag);
    w->WriteFlag(s->sample_adaptive_offset_enabled_flag);
    w->WriteFlag(s->pcm_enabled_flag);
    if (s->pcm_enabled_flag) {
        w->WriteBits(s->pcm_sample_bit_depth_luma_minus1, 4);
        w->WriteBits(s->pcm_sample_bit_depth_chroma_minus1, 4);
        w->WriteUe(static_cast<uint32_t>(s->log2_min_pcm_luma_coding_block_size - 3));
        w->WriteUe(static_cast<uint32_t>(s->log2_max_pcm_luma_coding_block_size -
                                         s->log2_min_pcm_luma_coding_block_size));
        w->WriteFlag(s->pcm_loop_filter_disabled_flag);
    }
    // A null set array writes a count of 0; each set after the first may be predicted from its
    // predecessor in the array.
    const uint8_t numSets = s->st_ref_pic_set ? s->num_short_term_ref_pic_sets : 0;
    w->WriteUe(numSets);
    for (int i = 0; i < numSets; ++i) Write_short_term_ref_pic_set(&s->st_ref_pic_set[i], i != 0, false, w);
    w->WriteFlag(s->long_term_ref_pics_present_flag);
    if (s->long_term_ref_pics_present_flag) {
        // The count is clamped to the array size; each lsb is written in
        // log2_max_pic_order_cnt_lsb bits.
        const uint8_t n = s->num_long_term_ref_pics_sps < kMaxLongTermRefsSps ? s->num_long_term_ref_pics_sps
                                                                               : kMaxLongTermRefsSps;
        w->WriteUe(n);
        for (int i = 0; i < n; ++i) {
            w->WriteBits(static_cast<uint32_t>(s->lt_ref_pic_poc_lsb_sps[i]),
                         static_cast<uint32_t>(s->log2_max_pic_order_cnt_lsb));
            w->WriteFlag(s->used_by_curr_pic_lt_sps_flag[i]);
        }
    }
    w->WriteFlag(s->sps_temporal_mvp_enabled_flag);
    w->WriteFlag(s->strong_intra_smoothing_enabled_flag);
    w->WriteFlag(s->vui_parameters_present_flag);
    w->WriteFlag(s->sps_extension_flag);
    w->WriteRbspTrailingBits();
}

// Writes the PPS RBSP in syntax order; signed values use WriteSe, the rest fixed widths or
// WriteUe.
template <>
void Write_ParamSet<PPS>(const PPS* p, CBitStreamWriter* w) {
    w->WriteUe(p->pps_pic_parameter_set_id);
    w->WriteUe(p->pps_seq_parameter_set_id);
    w->WriteFlag(p->dependent_slice_segments_enabled_flag);
    w->WriteFlag(p->output_flag_present_flag);
    w->WriteBits(p->num_extra_slice_header_bits, 3);
    w->WriteFlag(p->sign_data_hiding_enabled_flag);
    w->WriteFlag(p->cabac_init_present_flag);
    w->WriteUe(p->num_ref_idx_l0_default_active_minus1);
    w->WriteUe(p->num_ref_idx_l1_default_active_minus1);
    w->WriteSe(p->init_qp_minus26);
    w->WriteFlag(p->constrained_intra_pred_flag);
    w->WriteFlag(p->transform_skip_enabled_flag);
    w->WriteFlag(p->cu_qp_delta_enabled_flag);
    if (p->cu_qp_delta_enabled_flag) w->WriteUe(p->diff_cu_qp_delta_depth);
    w->WriteSe(p->pps_cb_qp_offset);
    w->WriteSe(p->pps_cr_qp_offset);
    w->WriteFlag(p->pps_slice_chroma_qp_offsets_present_flag);
    w->WriteFlag(p->weighted_pred_flag);
    w->WriteFlag(p->weighted_bipred_flag);
    w->WriteFlag(p->transquant_bypass_enabled_flag);
    w->WriteFlag(p->tiles_enabled_flag);
    w->WriteFlag(p->entropy_coding_sync_enabled_flag);
    w->WriteFlag(p->pps_loop_filter_across_slices_enabled_flag);
    w->WriteFlag(p->deblocking_filter_control_present_flag);
    // The beta and tc offsets appear only when deblocking control is present and deblocking is not
    // disabled.
    if (p->deblocking_filter_control_present_flag) {
        w->WriteFlag(p->deblocking_filter_override_enabled_flag);
        w->WriteFlag(p->pps_deblocking_filter_disabled_flag);
        if (p->pps_deblocking_filter_disabled_flag != 1) {
            w->WriteSe(p->pps_beta_offset_div2);
            w->WriteSe(p->pps_tc_offset_div2);
        }
    }
    w->WriteFlag(p->pps_scaling_list_data_present_flag);
    w->WriteFlag(p->lists_modification_present_flag);
    w->WriteUe(static_cast<uint32_t>(p->log2_parallel_merge_level - 2));
    w->WriteFlag(p->slice_segment_header_extension_present_flag);
    w->WriteFlag(p->pps_extension_flag);
    w->WriteRbspTrailingBits();
}

}  // namespace h265_codec
