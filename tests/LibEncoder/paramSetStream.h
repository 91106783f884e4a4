// Test tools for streams built from the encoder's own writers: a writer's
// bytes as one NAL unit, the VPS, SPS and PPS as the three units that open a
// stream, the Main-profile tier and level record the test streams use, and
// reference picture sets drawn as libde265 dumps them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "encBitStreamWrite.h"
#include "hevcStreamTools.h"
#include "paramSets.h"

namespace hevc_stream {

// The bytes written so far as one NAL unit of `type`.
inline void appendNal(std::vector<uint8_t>& out, int type, const h265_codec::CBitStreamWriter& w) {
    appendNal(out, type, w.getBuffer(), w.getByteLength());
}

// Writes one parameter set with `w` (reset first) and appends it as a NAL unit
// of `type`; fails when the writer overflows.
template <typename T>
void appendParamSet(std::vector<uint8_t>& out, int type, const T* record, h265_codec::CBitStreamWriter& w) {
    w.Reset();
    h265_codec::Write_ParamSet(record, &w);
    ASSERT_FALSE(w.isOverflow());
    appendNal(out, type, w);
}

// VPS, SPS and PPS as NAL units 32, 33 and 34; wrap in
// ASSERT_NO_FATAL_FAILURE to stop on an overflow.
inline void appendParamSets(std::vector<uint8_t>& out, const h265_codec::VPS& vps, const h265_codec::SPS& sps,
                            const h265_codec::PPS& pps, h265_codec::CBitStreamWriter& w) {
    ASSERT_NO_FATAL_FAILURE(appendParamSet(out, 32, &vps, w));
    ASSERT_NO_FATAL_FAILURE(appendParamSet(out, 33, &sps, w));
    ASSERT_NO_FATAL_FAILURE(appendParamSet(out, 34, &pps, w));
}

// Main profile (compatible with Main 10), progressive frames, no packing.
inline h265_codec::profile_tile_level mainProfileTierLevel(uint8_t levelIdc) {
    h265_codec::profile_tile_level p;
    std::memset(&p, 0, sizeof(p));
    p.general_profile_idc = 1;
    p.general_profile_compatibility_flag[1] = 1;
    p.general_profile_compatibility_flag[2] = 1;
    p.general_progressive_source_flag = 1;
    p.general_non_packed_constraint_flag = 1;
    p.general_frame_only_constraint_flag = 1;
    p.general_level_idc = levelIdc;
    return p;
}

// Zeroed VPS, SPS and PPS of one 8-bit 4:2:0 layer of w x h luma samples
// (Main profile at `levelIdc`): `maxDecPicBuffering` pictures in the
// decoder's buffer, 8-bit POC LSBs, CUs of 8 to 64 and transform blocks of 4
// to 32 samples, merge candidates shared at 4x4; every other tool is off.
inline void baseParamSets(h265_codec::VPS& v, h265_codec::SPS& s, h265_codec::PPS& p, int w, int h,
                          int maxDecPicBuffering, uint8_t levelIdc) {
    std::memset(&v, 0, sizeof(v));
    std::memset(&s, 0, sizeof(s));
    std::memset(&p, 0, sizeof(p));
    const h265_codec::profile_tile_level ptl = mainProfileTierLevel(levelIdc);
    v.vps_temporal_id_nesting_flag = 1;
    v.profile_tier_level = ptl;
    v.vps_sub_layer_ordering_info_present_flag = 1;
    v.vps_max_dec_pic_buffering[0] = maxDecPicBuffering;
    s.sps_temporal_id_nesting_flag = 1;
    s.profile_tier_level = ptl;
    s.chroma_format_idc = 1;
    s.pic_width_in_luma_samples = static_cast<uint16_t>(w);
    s.pic_height_in_luma_samples = static_cast<uint16_t>(h);
    s.bit_depth_luma = 8;
    s.bit_depth_chroma = 8;
    s.log2_max_pic_order_cnt_lsb = 8;
    s.sps_sub_layer_ordering_info_present_flag = 1;
    s.sps_max_dec_pic_buffering_minus1[0] = maxDecPicBuffering - 1;
    s.log2_min_luma_coding_block_size = 3;
    s.log2_max_luma_coding_block_size = 6;
    s.log2_min_luma_transform_block_size = 2;
    s.log2_max_luma_transform_block_size = 5;
    p.log2_parallel_merge_level = 2;
}

// A reference picture set as libde265's header dump draws it: deltas
// -16..-1, '|', +1..+16; 'X' used by the picture, 'o' only kept.
inline std::string rpsDiagram(const h265_codec::ShortTermRefPicSet& s) {
    std::string left(16, '.'), right(16, '.');
    for (int k = 0; k < s.num_negative_pics + s.num_positive_pics; ++k) {
        const int d = s.delta_poc[k];
        const char mark = s.used_by_curr_pic[k] ? 'X' : 'o';
        if (d < 0) left[16 + d] = mark;
        else right[d - 1] = mark;
    }
    return left + "|" + right;
}

}  // namespace hevc_stream
