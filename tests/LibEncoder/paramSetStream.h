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
