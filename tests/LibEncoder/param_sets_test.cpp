// Parameter-set writers: bit-exact checks of the reference picture set
// syntax, and VPS/SPS/PPS NAL units for a table of configurations parsed by
// ffmpeg's header tracer, which must show every syntax element in order with
// the intended value.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "paramSetStream.h"
#include "paramSets.h"

using namespace h265_codec;

namespace {

using hevc_stream::FieldList;
using hevc_stream::appendNal;
using hevc_stream::dumpHeaders;
using hevc_stream::expectFields;
using hevc_stream::rpsDiagram;
using hevc_stream::traceHeaders;

// Calling WriteRbspTrailingBits first flushes a partly filled last byte into the buffer, and its
// stop bit marks where the payload ends. Payload zeros just before that stop bit therefore survive
// the trim. For example, a payload of "010" becomes the byte 01010000; the last '1' is at index 3,
// so the result is "010". There is always at least the stop bit, so find_last_of never misses.
std::string writtenBits(CBitStreamWriter& w) {
    // The RBSP without its trailing bits, as a '0'/'1' string.
    w.WriteRbspTrailingBits();
    std::string s;
    for (uint32_t i = 0; i < w.getByteLength(); ++i) {
        // Bits are read most significant first, which is the order the writer fills each byte.
        for (int b = 7; b >= 0; --b) s += ((w.getBuffer()[i] >> b) & 1) ? '1' : '0';
    }
    // Cutting at the last '1' drops the stop bit and the zero alignment bits after it.
    return s.substr(0, s.find_last_of('1'));
}

// Builds the array element names the expected lists use; for example, idx("sub_layer_level_idc",
// 2) gives "sub_layer_level_idc[2]".
std::string idx(const char* name, int i) { return std::string(name) + "[" + std::to_string(i) + "]"; }

// ---- records of one configuration and the syntax they must produce ----

struct Config {
    // Shown by SCOPED_TRACE, so a failing comparison names its row.
    const char* name;
    uint16_t width, height;      // coded size (multiple of 8)
    // Conformance window offsets, in chroma sample units for this 4:2:0 format, so each counts two
    // luma samples. For example, "100x50" codes 104x56 and crops 2 and 3, giving 104-4 by 56-6. A
    // nonzero value in either one turns conformance_window_flag on.
    uint16_t cropRight, cropBottom;
    // wpp becomes entropy_coding_sync_enabled_flag.
    bool wpp, transformSkip, cuQpDelta;
    // Reaches the stream only when cuQpDelta is set.
    uint8_t diffCuQpDeltaDepth;
    // deblockControl gates every deblocking field in the PPS. deblockDisabled hides beta and tc,
    // and it also keeps deblocking_filter_override_enabled_flag at 0.
    bool deblockControl, deblockDisabled;
    // Stored and written halved; libde265's dump shows them doubled.
    int8_t beta, tc;
    bool sao;
    // Also sets num_short_term_ref_pic_sets, so it must be at least 1 for the set loops to run.
    int gop;                     // number of SPS reference picture sets
    // Controls how many sub-layer profile entries and ordering entries are built and expected.
    uint8_t subLayersMinus1;
    // When false, only index subLayersMinus1 of the ordering arrays is written or expected.
    bool orderingInfo;           // all sub-layers (else only the highest)
    // The rows span -26 to 25; the dump's pic_init_qp is 26 plus this value, so -26 gives 0.
    int8_t initQpMinus26;
    bool pcm, longTerm;
};

// Both parser tests run every row, and the values follow Config's field order. The rows vary
// sizes, cropping, GOP lengths of 1 to 8 and sub-layer counts of 0 to 4, so each conditional
// branch of the writers is taken at least once.
const Config kConfigs[] = {
    // name          w     h   crop   wpp  tskip cuqp dep  dbc   dbd  beta tc sao gop sub ord qp26  pcm  lt
    {"8x8",          8,    8,  0, 0, false, false, false, 0, false, false, 0, 0, false, 1, 0, true, 0, false, false},
    {"100x50",     104,   56,  2, 3, true,  true,  true,  1, true,  true,  0, 0, true,  2, 0, true, -4, false, false},
    {"1920x1080", 1920, 1088,  0, 4, true,  false, true,  0, true,  false, -2, 3, true, 8, 2, false, 25, false, false},
    {"gop3",       64,   64,   0, 0, false, true,  false, 0, true,  false, 6, -6, false, 3, 2, true, -26, false, false},
    {"gop4",      640,  480,   0, 0, true,  true,  true,  2, false, false, 0, 0, true,  4, 1, true, 0, false, false},
    {"gop5 pcm",   16, 4096,   0, 0, false, false, false, 0, true,  false, 0, 0, false, 5, 0, true, 10, true, true},
    {"gop6",     4096,   16,   0, 0, true,  false, true,  3, false, false, 0, 0, true,  6, 0, true, -1, false, false},
    {"gop7",      136,  200,   1, 1, false, true,  false, 0, true,  true,  0, 0, true,  7, 4, false, 1, false, false},
};

// sps.st_ref_pic_set points into rps's storage. rps therefore must not be resized or destroyed
// while the SPS is written or compared, and a moved Records keeps that pointer valid.
struct Records {
    VPS vps;
    SPS sps;
    PPS pps;
    std::vector<ShortTermRefPicSet> rps;
};

// The general part comes from the shared helper; only the per-sub-layer part is filled here, for
// indices below subLayersMinus1.
profile_tile_level mainProfile(uint8_t subLayersMinus1) {
    profile_tile_level p = hevc_stream::mainProfileTierLevel(120);
    for (int i = 0; i < subLayersMinus1; ++i) {  // alternate which parts are present
        // Sub-layer profile data is present at even indices only, so addProfile's conditional
        // branch is checked both ways.
        p.sub_layer_profile_present_flag[i] = (i & 1) == 0;
        p.sub_layer_level_present_flag[i] = 1;
        p.sub_layer_profile_idc[i] = 1;
        p.sub_layer_profile_compatibility_flag[i][1] = 1;
        p.sub_layer_progressive_source_flag[i] = 1;
        // Level idc differs per sub-layer: 90, 93, 96, 99 for indices 0 to 3, so a swapped or
        // shifted entry is caught.
        p.sub_layer_level_idc[i] = static_cast<uint8_t>(90 + 3 * i);
    }
    return p;
}

// Reference picture sets of a GOP of n pictures: explicit sets at even
// positions (with a positive picture in a GOP of 3), sets predicted from the
// one before at odd positions, with dropped, kept-unused and used entries.
std::vector<ShortTermRefPicSet> gopSets(int n) {
    std::vector<ShortTermRefPicSet> sets(n);
    // Zeroing makes every count, flag and unused array entry 0 before the loop sets only the ones
    // it needs.
    std::memset(sets.data(), 0, sizeof(ShortTermRefPicSet) * n);
    for (int i = 0; i < n; ++i) {
        ShortTermRefPicSet& s = sets[i];
        if (i % 2 == 0) {
            // Explicit sets grow by one picture every two positions: i = 0, 2, 4, 6 give 1, 2, 3,
            // 4 negative deltas of -1, -3, -5, -7, with the used flags alternating and starting
            // with used.
            const int neg = 1 + i / 2;
            for (int k = 0; k < neg; ++k) {
                s.delta_poc[k] = -(1 + 2 * k);
                s.used_by_curr_pic[k] = k % 2 == 0;
            }
            s.num_negative_pics = static_cast<uint8_t>(neg);
            // Only a GOP of 3 has a positive picture, so its set 0 is {-1 used, +2 used}, and the
            // prediction at position 1 then derives a positive delta.
            if (n == 3 && i == 0) {
                s.delta_poc[neg] = 2;
                s.used_by_curr_pic[neg] = 1;
                s.num_positive_pics = 1;
            }
        } else {
            // The predicted set reads the previous set, which this same loop has already
            // completed, including its num_delta_pocs.
            const ShortTermRefPicSet& ref = sets[i - 1];
            s.inter_ref_pic_set_prediction_flag = 1;
            s.delta_idx = 1;
            s.delta_rps = -1;
            // The derived set (kept in the record for the next prediction and
            // for the comparison with a decoder's view): negatives nearest
            // first, then positives nearest first.
            std::vector<std::pair<int, uint8_t>> negative, positive;
            for (int j = 0; j <= ref.num_delta_pocs; ++j) {
                // Every third entry (j = 2, 5, 8, ...) is left unused by the current picture.
                s.used_by_curr_pic_flag[j] = j % 3 != 2;
                // An unused entry is kept only at odd j. For example, j = 2 is dropped, while j =
                // 5 stays as kept but unused.
                s.use_delta_flag[j] = s.used_by_curr_pic_flag[j] || j % 2 == 1;
                if (!s.use_delta_flag[j]) continue;
                // The new delta is the reference delta shifted by delta_rps. For example, with the
                // GOP-3 reference {-1, +2}, j = 0 gives -2, j = 1 gives +1, and j = 2 is dropped,
                // so set 1 becomes {-2 used, +1 used}.
                const int d = (j < ref.num_delta_pocs ? ref.delta_poc[j] : 0) + s.delta_rps;
                (d < 0 ? negative : positive).push_back({d, s.used_by_curr_pic_flag[j]});
            }
            // Negatives sort nearest first, so -1 comes before -2.
            std::sort(negative.begin(), negative.end(), [](auto a, auto b) { return a.first > b.first; });
            std::sort(positive.begin(), positive.end());
            // After the append, delta_poc takes negatives first and then positives. rpsDiagram and
            // expectedSps read the array in this layout, and they find the positives at index
            // num_negative_pics + k.
            negative.insert(negative.end(), positive.begin(), positive.end());
            for (size_t k = 0; k < negative.size(); ++k) {
                s.delta_poc[k] = negative[k].first;
                s.used_by_curr_pic[k] = negative[k].second;
            }
            // negative now also holds the positives, so their count is subtracted to get the
            // negatives alone.
            s.num_negative_pics = static_cast<uint8_t>(negative.size() - positive.size());
            s.num_positive_pics = static_cast<uint8_t>(positive.size());
        }
        // Set for both kinds of set, because the next predicted set and expectedSps use this count
        // as the number of reference deltas.
        s.num_delta_pocs = static_cast<uint8_t>(s.num_negative_pics + s.num_positive_pics);
    }
    return sets;
}

// Builds the VPS, SPS and PPS of one row and keeps its reference picture sets alongside. The
// expected field lists are then derived from these same records.
Records makeRecords(const Config& c) {
    Records r;
    // Zeroing leaves every field not set below at 0. The expected lists rely on that for the
    // constant zeros they contain.
    std::memset(&r.vps, 0, sizeof(r.vps));
    std::memset(&r.sps, 0, sizeof(r.sps));
    std::memset(&r.pps, 0, sizeof(r.pps));
    // Filled before the SPS, so that st_ref_pic_set can point at the finished sets.
    r.rps = gopSets(c.gop);

    VPS& v = r.vps;
    v.vps_max_sub_layers_minus1 = c.subLayersMinus1;
    v.vps_temporal_id_nesting_flag = 1;
    v.profile_tier_level = mainProfile(c.subLayersMinus1);
    v.vps_sub_layer_ordering_info_present_flag = c.orderingInfo;
    // Every sub-layer gets values even when orderingInfo is false. The writer then emits only the
    // last index, and that index still has a distinct value.
    for (int i = 0; i <= c.subLayersMinus1; ++i) {
        // The VPS record holds the buffer size itself, while the stream and expectedVps carry it
        // minus 1, so index 0 is expected as 5.
        v.vps_max_dec_pic_buffering[i] = 6 + i;
        v.vps_max_num_reorder_pics[i] = i;
        // The value 1000000 at index 1 needs a long Exp-Golomb code; rows with fewer sub-layers
        // never reach it.
        v.vps_max_latency_increase_plus1[i] = i == 1 ? 1000000 : i;  // any 32-bit value
    }

    SPS& s = r.sps;
    s.sps_max_sub_layers_minus1 = c.subLayersMinus1;
    s.sps_temporal_id_nesting_flag = 1;
    s.profile_tier_level = mainProfile(c.subLayersMinus1);
    s.chroma_format_idc = 1;
    s.pic_width_in_luma_samples = c.width;
    s.pic_height_in_luma_samples = c.height;
    // The flag is derived from the offsets, so a row without cropping writes no offset fields at
    // all.
    s.conformance_window_flag = c.cropRight || c.cropBottom;
    s.conf_win_right_offset = c.cropRight;
    s.conf_win_bottom_offset = c.cropBottom;
    s.bit_depth_luma = 8;
    s.bit_depth_chroma = 8;
    s.log2_max_pic_order_cnt_lsb = 8;
    s.sps_sub_layer_ordering_info_present_flag = c.orderingInfo;
    for (int i = 0; i <= c.subLayersMinus1; ++i) {
        // Unlike the VPS, the SPS record already holds the minus-1 value, so expectedSps copies it
        // unchanged.
        s.sps_max_dec_pic_buffering_minus1[i] = 8 + i;
        s.sps_max_num_reorder_pics[i] = i;
        s.sps_max_latency_increase_plus1[i] = i;
    }
    // Coding blocks of 8 to 64 and transform blocks of 4 to 32 samples; expectedSps lists these as
    // 0 and a difference of 3 for each.
    s.log2_min_luma_coding_block_size = 3;
    s.log2_max_luma_coding_block_size = 6;
    s.log2_min_luma_transform_block_size = 2;
    s.log2_max_luma_transform_block_size = 5;
    s.max_transform_hierarchy_depth_inter = 1;
    s.max_transform_hierarchy_depth_intra = 2;
    s.sample_adaptive_offset_enabled_flag = c.sao;
    s.pcm_enabled_flag = c.pcm;
    if (c.pcm) {
        // PCM samples of 8 luma and 7 chroma bits, with PCM blocks from 8 to 32, which expectedSps
        // checks as a minus3 value of 0 and a difference of 2.
        s.pcm_sample_bit_depth_luma_minus1 = 7;
        s.pcm_sample_bit_depth_chroma_minus1 = 6;
        s.log2_min_pcm_luma_coding_block_size = 3;
        s.log2_max_pcm_luma_coding_block_size = 5;
        s.pcm_loop_filter_disabled_flag = 1;
    }
    s.num_short_term_ref_pic_sets = static_cast<uint8_t>(c.gop);
    s.st_ref_pic_set = r.rps.data();
    s.long_term_ref_pics_present_flag = c.longTerm;
    if (c.longTerm) {
        // Two long-term entries. An LSB of 255 fills all 8 bits that log2_max_pic_order_cnt_lsb =
        // 8 gives, and only the second entry is used by the current picture.
        s.num_long_term_ref_pics_sps = 2;
        s.lt_ref_pic_poc_lsb_sps[0] = 17;
        s.lt_ref_pic_poc_lsb_sps[1] = 255;
        s.used_by_curr_pic_lt_sps_flag[1] = 1;
    }
    s.sps_temporal_mvp_enabled_flag = 1;

    PPS& p = r.pps;
    p.init_qp_minus26 = c.initQpMinus26;
    p.transform_skip_enabled_flag = c.transformSkip;
    p.cu_qp_delta_enabled_flag = c.cuQpDelta;
    p.diff_cu_qp_delta_depth = c.diffCuQpDeltaDepth;
    // Fixed values, one negative and one positive, so that both signs of the se(v) code are
    // written and checked.
    p.pps_cb_qp_offset = -3;
    p.pps_cr_qp_offset = 2;
    p.entropy_coding_sync_enabled_flag = c.wpp;
    p.pps_loop_filter_across_slices_enabled_flag = 1;
    p.deblocking_filter_control_present_flag = c.deblockControl;
    p.pps_deblocking_filter_disabled_flag = c.deblockDisabled;
    // Override is enabled only when the control fields are present and deblocking is on.
    // expectedPps still expects the flag whenever the control fields are present.
    p.deblocking_filter_override_enabled_flag = c.deblockControl && !c.deblockDisabled;
    p.pps_beta_offset_div2 = c.beta;
    p.pps_tc_offset_div2 = c.tc;
    // The smallest merge level, expected as log2_parallel_merge_level_minus2 = 0.
    p.log2_parallel_merge_level = 2;
    return r;
}

// Appends the profile, tier and level fields in bitstream order, with m being the sub-layer count
// minus 1. The progressive, interlaced, non-packed and frame-only values are constants rather than
// copies of p, so they check what mainProfileTierLevel sets.
void addProfile(FieldList& f, const profile_tile_level& p, int m) {
    f.push_back({"general_profile_space", p.general_profile_space});
    f.push_back({"general_tier_flag", p.general_tier_flag});
    f.push_back({"general_profile_idc", p.general_profile_idc});
    for (int j = 0; j < 32; ++j) f.push_back({idx("general_profile_compatibility_flag", j), p.general_profile_compatibility_flag[j]});
    f.push_back({"general_progressive_source_flag", 1});
    f.push_back({"general_interlaced_source_flag", 0});
    f.push_back({"general_non_packed_constraint_flag", 1});
    f.push_back({"general_frame_only_constraint_flag", 1});
    f.push_back({"general_level_idc", p.general_level_idc});
    // All presence flags come first, and only then each sub-layer's data. The two loops follow
    // that order in the syntax.
    for (int i = 0; i < m; ++i) {
        f.push_back({idx("sub_layer_profile_present_flag", i), p.sub_layer_profile_present_flag[i]});
        f.push_back({idx("sub_layer_level_present_flag", i), p.sub_layer_level_present_flag[i]});
    }
    for (int i = 0; i < m; ++i) {
        // Profile fields appear only where that sub-layer's profile flag is set, which mainProfile
        // does at even indices.
        if (p.sub_layer_profile_present_flag[i]) {
            f.push_back({idx("sub_layer_profile_idc", i), p.sub_layer_profile_idc[i]});
            f.push_back({idx("sub_layer_progressive_source_flag", i), 1});
        }
        if (p.sub_layer_level_present_flag[i]) f.push_back({idx("sub_layer_level_idc", i), p.sub_layer_level_idc[i]});
    }
}

// The VPS fields in stream order, starting with the NAL unit type 32 that appendParamSets uses.
FieldList expectedVps(const Records& r) {
    const VPS& v = r.vps;
    FieldList f = {{"nal_unit_type", 32},
                   {"vps_video_parameter_set_id", 0},
                   {"vps_max_layers_minus1", 0},
                   {"vps_max_sub_layers_minus1", v.vps_max_sub_layers_minus1},
                   {"vps_temporal_id_nesting_flag", 1},
                   {"vps_reserved_0xffff_16bits", 0xFFFF}};
    addProfile(f, v.profile_tier_level, v.vps_max_sub_layers_minus1);
    f.push_back({"vps_sub_layer_ordering_info_present_flag", v.vps_sub_layer_ordering_info_present_flag});
    // With ordering info present, every sub-layer from 0 is listed; otherwise only the highest.
    // For example, "1920x1080" (2 sub-layers minus 1, ordering off) expects only index 2.
    for (int i = v.vps_sub_layer_ordering_info_present_flag ? 0 : v.vps_max_sub_layers_minus1;
         i <= v.vps_max_sub_layers_minus1; ++i) {
        f.push_back({idx("vps_max_dec_pic_buffering_minus1", i), v.vps_max_dec_pic_buffering[i] - 1});
        f.push_back({idx("vps_max_num_reorder_pics", i), v.vps_max_num_reorder_pics[i]});
        f.push_back({idx("vps_max_latency_increase_plus1", i), v.vps_max_latency_increase_plus1[i]});
    }
    // One layer, one layer set, no timing information and no extension; the writer is expected to
    // fill these itself.
    f.push_back({"vps_max_layer_id", 0});
    f.push_back({"vps_num_layer_sets_minus1", 0});
    f.push_back({"vps_timing_info_present_flag", 0});
    f.push_back({"vps_extension_flag", 0});
    // The stop bit of the RBSP trailing bits ends each list.
    f.push_back({"rbsp_stop_one_bit", 1});
    return f;
}

FieldList expectedSps(const Records& r) {
    const SPS& s = r.sps;
    FieldList f = {{"nal_unit_type", 33},
                   {"sps_video_parameter_set_id", 0},
                   {"sps_max_sub_layers_minus1", s.sps_max_sub_layers_minus1},
                   {"sps_temporal_id_nesting_flag", 1}};
    addProfile(f, s.profile_tier_level, s.sps_max_sub_layers_minus1);
    f.push_back({"sps_seq_parameter_set_id", 0});
    f.push_back({"chroma_format_idc", 1});
    f.push_back({"pic_width_in_luma_samples", s.pic_width_in_luma_samples});
    f.push_back({"pic_height_in_luma_samples", s.pic_height_in_luma_samples});
    f.push_back({"conformance_window_flag", s.conformance_window_flag});
    // Left and top offsets are never set by makeRecords, so they are expected as 0 whenever the
    // window is present.
    if (s.conformance_window_flag) {
        f.push_back({"conf_win_left_offset", 0});
        f.push_back({"conf_win_right_offset", s.conf_win_right_offset});
        f.push_back({"conf_win_top_offset", 0});
        f.push_back({"conf_win_bottom_offset", s.conf_win_bottom_offset});
    }
    f.push_back({"bit_depth_luma_minus8", 0});
    f.push_back({"bit_depth_chroma_minus8", 0});
    // log2_max_pic_order_cnt_lsb of 8, minus 4.
    f.push_back({"log2_max_pic_order_cnt_lsb_minus4", 4});
    f.push_back({"sps_sub_layer_ordering_info_present_flag", s.sps_sub_layer_ordering_info_present_flag});
    for (int i = s.sps_sub_layer_ordering_info_present_flag ? 0 : s.sps_max_sub_layers_minus1;
         i <= s.sps_max_sub_layers_minus1; ++i) {
        f.push_back({idx("sps_max_dec_pic_buffering_minus1", i), s.sps_max_dec_pic_buffering_minus1[i]});
        f.push_back({idx("sps_max_num_reorder_pics", i), s.sps_max_num_reorder_pics[i]});
        f.push_back({idx("sps_max_latency_increase_plus1", i), s.sps_max_latency_increase_plus1[i]});
    }
    f.push_back({"log2_min_luma_coding_block_size_minus3", 0});
    f.push_back({"log2_diff_max_min_luma_coding_block_size", 3});
    f.push_back({"log2_min_luma_transform_block_size_minus2", 0});
    f.push_back({"log2_diff_max_min_luma_transform_block_size", 3});
    f.push_back({"max_transform_hierarchy_depth_inter", 1});
    f.push_back({"max_transform_hierarchy_depth_intra", 2});
    f.push_back({"scaling_list_enabled_flag", 0});
    f.push_back({"amp_enabled_flag", 0});
    f.push_back({"sample_adaptive_offset_enabled_flag", s.sample_adaptive_offset_enabled_flag});
    f.push_back({"pcm_enabled_flag", s.pcm_enabled_flag});
    if (s.pcm_enabled_flag) {
        f.push_back({"pcm_sample_bit_depth_luma_minus1", 7});
        f.push_back({"pcm_sample_bit_depth_chroma_minus1", 6});
        f.push_back({"log2_min_pcm_luma_coding_block_size_minus3", 0});
        f.push_back({"log2_diff_max_min_pcm_luma_coding_block_size", 2});
        f.push_back({"pcm_loop_filter_disabled_flag", 1});
    }
    f.push_back({"num_short_term_ref_pic_sets", s.num_short_term_ref_pic_sets});
    for (int i = 0; i < s.num_short_term_ref_pic_sets; ++i) {
        const ShortTermRefPicSet& set = s.st_ref_pic_set[i];
        // Set 0 cannot be predicted, so its prediction flag is absent from the stream.
        if (i > 0) f.push_back({"inter_ref_pic_set_prediction_flag", set.inter_ref_pic_set_prediction_flag});
        if (i > 0 && set.inter_ref_pic_set_prediction_flag) {
            // The sign bit is 1 for negative delta_rps, and the magnitude is coded minus 1. For
            // example, -1 gives a sign of 1 and abs_delta_rps_minus1 of 0.
            f.push_back({"delta_rps_sign", set.delta_rps <= 0});
            f.push_back({"abs_delta_rps_minus1", (set.delta_rps < 0 ? -set.delta_rps : set.delta_rps) - 1});
            // One group per delta of the previous set, plus one for the reference picture itself.
            // This is the same inclusive bound gopSets uses.
            for (int j = 0; j <= s.st_ref_pic_set[i - 1].num_delta_pocs; ++j) {
                f.push_back({idx("used_by_curr_pic_flag", j), set.used_by_curr_pic_flag[j]});
                // use_delta_flag is coded only after a used flag of 0.
                if (!set.used_by_curr_pic_flag[j]) f.push_back({idx("use_delta_flag", j), set.use_delta_flag[j]});
            }
            // A predicted set carries no explicit delta lists, and within the SPS it carries no
            // delta_idx either.
            continue;
        }
        f.push_back({"num_negative_pics", set.num_negative_pics});
        f.push_back({"num_positive_pics", set.num_positive_pics});
        // Explicit deltas are coded as gaps between neighbours, minus 1. For example, negatives -1
        // and -3 give 0 and 1, and a positive +2 gives 1.
        int poc = 0;
        for (int k = 0; k < set.num_negative_pics; ++k) {
            f.push_back({idx("delta_poc_s0_minus1", k), poc - set.delta_poc[k] - 1});
            f.push_back({idx("used_by_curr_pic_s0_flag", k), set.used_by_curr_pic[k]});
            poc = set.delta_poc[k];
        }
        poc = 0;
        for (int k = 0; k < set.num_positive_pics; ++k) {
            const int d = set.delta_poc[set.num_negative_pics + k];
            f.push_back({idx("delta_poc_s1_minus1", k), d - poc - 1});
            f.push_back({idx("used_by_curr_pic_s1_flag", k), set.used_by_curr_pic[set.num_negative_pics + k]});
            poc = d;
        }
    }
    f.push_back({"long_term_ref_pics_present_flag", s.long_term_ref_pics_present_flag});
    if (s.long_term_ref_pics_present_flag) {
        f.push_back({"num_long_term_ref_pics_sps", s.num_long_term_ref_pics_sps});
        for (int i = 0; i < s.num_long_term_ref_pics_sps; ++i) {
            f.push_back({idx("lt_ref_pic_poc_lsb_sps", i), s.lt_ref_pic_poc_lsb_sps[i]});
            f.push_back({idx("used_by_curr_pic_lt_sps_flag", i), s.used_by_curr_pic_lt_sps_flag[i]});
        }
    }
    f.push_back({"sps_temporal_mvp_enabled_flag", 1});
    f.push_back({"strong_intra_smoothing_enabled_flag", 0});
    f.push_back({"vui_parameters_present_flag", 0});
    f.push_back({"sps_extension_present_flag", 0});
    f.push_back({"rbsp_stop_one_bit", 1});
    return f;
}

// The PPS fields in stream order. IDs, slice options, weighted prediction, tiles and scaling lists
// are all expected off or 0.
FieldList expectedPps(const Records& r) {
    const PPS& p = r.pps;
    FieldList f = {{"nal_unit_type", 34},
                   {"pps_pic_parameter_set_id", 0},
                   {"pps_seq_parameter_set_id", 0},
                   {"dependent_slice_segments_enabled_flag", 0},
                   {"output_flag_present_flag", 0},
                   {"num_extra_slice_header_bits", 0},
                   {"sign_data_hiding_enabled_flag", 0},
                   {"cabac_init_present_flag", 0},
                   {"num_ref_idx_l0_default_active_minus1", 0},
                   {"num_ref_idx_l1_default_active_minus1", 0},
                   {"init_qp_minus26", p.init_qp_minus26},
                   {"constrained_intra_pred_flag", 0},
                   {"transform_skip_enabled_flag", p.transform_skip_enabled_flag},
                   {"cu_qp_delta_enabled_flag", p.cu_qp_delta_enabled_flag}};
    // The depth is coded only with cu_qp_delta enabled, so rows that disable it must not show it.
    if (p.cu_qp_delta_enabled_flag) f.push_back({"diff_cu_qp_delta_depth", p.diff_cu_qp_delta_depth});
    f.push_back({"pps_cb_qp_offset", -3});
    f.push_back({"pps_cr_qp_offset", 2});
    f.push_back({"pps_slice_chroma_qp_offsets_present_flag", 0});
    f.push_back({"weighted_pred_flag", 0});
    f.push_back({"weighted_bipred_flag", 0});
    f.push_back({"transquant_bypass_enabled_flag", 0});
    f.push_back({"tiles_enabled_flag", 0});
    f.push_back({"entropy_coding_sync_enabled_flag", p.entropy_coding_sync_enabled_flag});
    f.push_back({"pps_loop_filter_across_slices_enabled_flag", 1});
    f.push_back({"deblocking_filter_control_present_flag", p.deblocking_filter_control_present_flag});
    // beta and tc appear only when the control fields are present and deblocking is not disabled
    // by the PPS.
    if (p.deblocking_filter_control_present_flag) {
        f.push_back({"deblocking_filter_override_enabled_flag", p.deblocking_filter_override_enabled_flag});
        f.push_back({"pps_deblocking_filter_disabled_flag", p.pps_deblocking_filter_disabled_flag});
        if (!p.pps_deblocking_filter_disabled_flag) {
            f.push_back({"pps_beta_offset_div2", p.pps_beta_offset_div2});
            f.push_back({"pps_tc_offset_div2", p.pps_tc_offset_div2});
        }
    }
    f.push_back({"pps_scaling_list_data_present_flag", 0});
    f.push_back({"lists_modification_present_flag", 0});
    f.push_back({"log2_parallel_merge_level_minus2", 0});
    f.push_back({"slice_segment_header_extension_present_flag", 0});
    f.push_back({"pps_extension_present_flag", 0});
    f.push_back({"rbsp_stop_one_bit", 1});
    return f;
}

// Exact name match over the whole parsed list; it is used to check that a field is absent.
bool hasField(const FieldList& parsed, const std::string& name) {
    for (const auto& p : parsed) {
        if (p.first == name) return true;
    }
    return false;
}

// Field names and values in the form libde265's dump prints them. The values are derived, not
// coded: full bit depths and QPs, doubled deblocking offsets, and each reference picture set drawn
// as a diagram.
std::vector<std::pair<std::string, std::string>> expectedDump(const Records& r) {
    const SPS& s = r.sps;
    const PPS& p = r.pps;
    std::vector<std::pair<std::string, std::string>> f = {
        {"pic_width_in_luma_samples", std::to_string(s.pic_width_in_luma_samples)},
        {"pic_height_in_luma_samples", std::to_string(s.pic_height_in_luma_samples)},
        {"conformance_window_flag", std::to_string(s.conformance_window_flag)},
    };
    if (s.conformance_window_flag) {
        f.push_back({"conf_win_right_offset", std::to_string(s.conf_win_right_offset)});
        f.push_back({"conf_win_bottom_offset", std::to_string(s.conf_win_bottom_offset)});
    }
    f.push_back({"bit_depth_luma", "8"});
    f.push_back({"log2_max_pic_order_cnt_lsb", "8"});
    f.push_back({"log2_min_luma_coding_block_size", "3"});
    f.push_back({"sample_adaptive_offset_enabled_flag", std::to_string(s.sample_adaptive_offset_enabled_flag)});
    f.push_back({"pcm_enabled_flag", std::to_string(s.pcm_enabled_flag)});
    f.push_back({"num_short_term_ref_pic_sets", std::to_string(s.num_short_term_ref_pic_sets)});
    for (int i = 0; i < s.num_short_term_ref_pic_sets; ++i) {
        char name[32];
        // The index is padded to three columns, so set 0 is named "ref_pic_set[  0 ]".
        std::snprintf(name, sizeof(name), "ref_pic_set[%3d ]", i);
        // Predicted sets are drawn from the deltas gopSets derived. For example, set 1 of a GOP of
        // 2 is {-1 used, -2 used}, which draws as 14 dots, "XX", then "|" and 16 dots.
        f.push_back({name, rpsDiagram(s.st_ref_pic_set[i])});
    }
    f.push_back({"long_term_ref_pics_present_flag", std::to_string(s.long_term_ref_pics_present_flag)});
    f.push_back({"sps_temporal_mvp_enabled_flag", "1"});
    // For example, "gop3" with -26 gives "0".
    f.push_back({"pic_init_qp", std::to_string(26 + p.init_qp_minus26)});
    f.push_back({"transform_skip_enabled_flag", std::to_string(p.transform_skip_enabled_flag)});
    f.push_back({"cu_qp_delta_enabled_flag", std::to_string(p.cu_qp_delta_enabled_flag)});
    if (p.cu_qp_delta_enabled_flag) f.push_back({"diff_cu_qp_delta_depth", std::to_string(p.diff_cu_qp_delta_depth)});
    f.push_back({"pic_cb_qp_offset", "-3"});
    f.push_back({"pic_cr_qp_offset", "2"});
    f.push_back({"entropy_coding_sync_enabled_flag", std::to_string(p.entropy_coding_sync_enabled_flag)});
    f.push_back({"deblocking_filter_control_present_flag", std::to_string(p.deblocking_filter_control_present_flag)});
    if (p.deblocking_filter_control_present_flag) {
        f.push_back({"pic_disable_deblocking_filter_flag", std::to_string(p.pps_deblocking_filter_disabled_flag)});
        if (!p.pps_deblocking_filter_disabled_flag) {
            // The dump shows doubled offsets, so "1920x1080" expects -4 and 6.
            f.push_back({"beta_offset", std::to_string(2 * p.pps_beta_offset_div2)});
            f.push_back({"tc_offset", std::to_string(2 * p.pps_tc_offset_div2)});
        }
    }
    f.push_back({"log2_parallel_merge_level", "2"});
    return f;
}

class ParamSets : public testing::Test {
protected:
    // Each test gets a fresh pool and writer with a 2000-byte buffer. A fatal failure here keeps
    // the test body from running.
    void SetUp() override {
        m_pool = createMemPool();
        ASSERT_NE(m_pool, nullptr);
        m_writer = new CBitStreamWriter(m_pool);
        ASSERT_EQ(m_writer->AllocBuffer(2000), H265_OK);
    }
    void TearDown() override {
        // The writer is deleted before the pool it was created with.
        delete m_writer;
        deleteMemPool(m_pool);
    }
    TMemPool* m_pool = nullptr;
    CBitStreamWriter* m_writer = nullptr;
};

}  // namespace

TEST_F(ParamSets, ExplicitReferencePictureSetBits) {
    ShortTermRefPicSet s;
    std::memset(&s, 0, sizeof(s));
    s.num_negative_pics = 2;
    s.num_positive_pics = 1;
    s.num_delta_pocs = 3;
    // Two negatives and one positive, with the middle entry only kept, so both used values are
    // coded.
    const int32_t pocs[3] = {-1, -3, 2};
    const uint8_t used[3] = {1, 0, 1};
    std::memcpy(s.delta_poc, pocs, sizeof(pocs));
    std::memcpy(s.used_by_curr_pic, used, sizeof(used));
    s.inter_ref_pic_set_prediction_flag = 1;  // ignored for the first set
    struct Case { bool idxNotZero, inSliceHeader; const char* bits; };
    // ue(2) ue(1), then (ue(0), 1) (ue(1), 0) for -1 and -3, (ue(1), 1) for +2.
    const Case cases[] = {{false, false, "011" "010" "11" "0100" "0101"}};
    for (const Case& c : cases) {
        m_writer->Reset();
        // With the set index 0, no prediction flag is written, even though the record has it set
        // to 1.
        EXPECT_EQ(Write_short_term_ref_pic_set(&s, c.idxNotZero, c.inSliceHeader, m_writer), H265_OK);
        // -3 follows -1 with a gap of 1, coded as ue(1); the +2 is coded from 0 as ue(1).
        EXPECT_EQ(writtenBits(*m_writer), c.bits);
    }
    // As the slice header's own explicit set: the prediction flag 0 first.
    s.inter_ref_pic_set_prediction_flag = 0;
    m_writer->Reset();
    // A nonzero index inside a slice header makes the writer emit the prediction flag.
    EXPECT_EQ(Write_short_term_ref_pic_set(&s, true, true, m_writer), H265_OK);
    EXPECT_EQ(writtenBits(*m_writer), "0" "011" "010" "11" "0100" "0101");
}

TEST_F(ParamSets, PredictedReferencePictureSetBits) {
    // sets[0] lies right before s in this array; its three deltas only set how many flag groups s
    // codes.
    ShortTermRefPicSet sets[2];
    std::memset(sets, 0, sizeof(sets));
    sets[0].num_negative_pics = 3;
    sets[0].num_delta_pocs = 3;
    ShortTermRefPicSet& s = sets[1];
    s.inter_ref_pic_set_prediction_flag = 1;
    // delta_idx is coded only in the slice header case, as delta_idx_minus1 = 1, giving "010".
    s.delta_idx = 2;
    const uint8_t used[4] = {1, 0, 0, 1};
    const uint8_t useDelta[4] = {1, 1, 0, 1};
    std::memcpy(s.used_by_curr_pic_flag, used, 4);
    std::memcpy(s.use_delta_flag, useDelta, 4);
    struct Case { int8_t deltaRps; bool inSliceHeader; const char* bits; };
    // Four flag groups for a reference of 3 deltas; use_delta_flag only after
    // a used flag of 0.
    const Case cases[] = {
        {-1, false, "1" "1" "1" "1" "01" "00" "1"},
        {-3, false, "1" "1" "011" "1" "01" "00" "1"},
        {2, false, "1" "0" "010" "1" "01" "00" "1"},
        {-1, true, "1" "010" "1" "1" "1" "01" "00" "1"},  // with delta_idx_minus1 = 1
    };
    for (const Case& c : cases) {
        // Only delta_rps changes between cases, so the four flag groups stay "1" "01" "00" "1".
        s.delta_rps = c.deltaRps;
        m_writer->Reset();
        // The slice header's set takes its reference explicitly.
        EXPECT_EQ(Write_short_term_ref_pic_set(&s, true, c.inSliceHeader, m_writer,
                                               c.inSliceHeader ? &sets[0] : nullptr),
                  H265_OK);
        EXPECT_EQ(writtenBits(*m_writer), c.bits) << int(c.deltaRps);
    }
}

TEST_F(ParamSets, ReferencePictureSetsRefusedWithoutWriting) {
    ShortTermRefPicSet sets[2];
    std::memset(sets, 0, sizeof(sets));
    sets[1].inter_ref_pic_set_prediction_flag = 1;
    sets[1].delta_rps = -1;
    // Built from the zeroed sets[0], then given 10 + 7 = 17 deltas.
    ShortTermRefPicSet big = sets[0];
    big.num_negative_pics = 10;
    big.num_positive_pics = 7;
    ShortTermRefPicSet fullRef[2];
    std::memset(fullRef, 0, sizeof(fullRef));
    fullRef[0].num_delta_pocs = kMaxRpsDeltas;  // 17 flag groups would not fit the record
    // Predicted from fullRef[0], which sits just before it in the same array, with 16 deltas.
    fullRef[1] = sets[1];
    ShortTermRefPicSet zeroDelta[2];
    std::memset(zeroDelta, 0, sizeof(zeroDelta));
    // Zeroing leaves delta_rps at 0, which cannot be coded as a sign and a magnitude minus 1.
    zeroDelta[1].inter_ref_pic_set_prediction_flag = 1;
    struct Case { const char* name; const ShortTermRefPicSet* set; bool idxNotZero, inSliceHeader; };
    const Case cases[] = {
        {"null set", nullptr, false, false},
        {"predicted slice header set without reference", &sets[1], true, true},
        {"more than 16 deltas", &big, false, false},
        {"reference with 16 deltas", &fullRef[1], true, false},
        {"delta_rps 0", &zeroDelta[1], true, false},
    };
    for (const Case& c : cases) {
        // Reset before each case, so the bit count shows whether this call alone wrote anything.
        m_writer->Reset();
        EXPECT_EQ(Write_short_term_ref_pic_set(c.set, c.idxNotZero, c.inSliceHeader, m_writer), H265_ERR_FAIL)
            << c.name;
        // 64 is the count right after Reset, so any bit written before the refusal would lower it.
        EXPECT_EQ(m_writer->getBitsLeft(), 64u) << c.name;  // nothing written
    }
}

TEST_F(ParamSets, FfmpegParsesEveryField) {
    // Each row is parsed by ffmpeg's header tracer, and each unit's fields are compared in order
    // with the expected lists.
    for (const Config& c : kConfigs) {
        SCOPED_TRACE(c.name);
        const Records r = makeRecords(c);
        std::vector<uint8_t> stream;
        // An overflow in any of the three writes ends this test here.
        ASSERT_NO_FATAL_FAILURE(hevc_stream::appendParamSets(stream, r.vps, r.sps, r.pps, *m_writer));

        std::string log;
        const std::vector<FieldList> units = traceHeaders(stream, log);
        // VPS, SPS and PPS must each come out as one unit; the log is printed on a mismatch.
        ASSERT_EQ(units.size(), 3u) << log;
        expectFields(units[0], expectedVps(r), "VPS");
        expectFields(units[1], expectedSps(r), "SPS");
        expectFields(units[2], expectedPps(r), "PPS");
        // The unconditional sub-layer fields are absent with one sub-layer.
        if (c.subLayersMinus1 == 0) {
            EXPECT_FALSE(hasField(units[0], "sub_layer_profile_present_flag[0]"));
        }
        // Omitting the first letter matches both "Error reading" and "error reading".
        EXPECT_EQ(log.find("rror reading"), std::string::npos) << log;
        EXPECT_EQ(log.find("nvalid value"), std::string::npos) << log;
        // On the first failing row the whole tracer log is printed, and the test stops so that
        // later rows do not bury it.
        if (testing::Test::HasFailure()) {
            std::printf("%s\n", log.c_str());
            return;
        }
    }
}

TEST_F(ParamSets, Libde265ReadsTheSameHeaders) {
    // A second, independent parser: libde265's dump of the derived values,
    // including the reference picture sets that predicted sets expand to.
    for (const Config& c : kConfigs) {
        SCOPED_TRACE(c.name);
        // The same records as the ffmpeg test, so both parsers are checked against one set of
        // values.
        const Records r = makeRecords(c);
        std::vector<uint8_t> stream;
        ASSERT_NO_FATAL_FAILURE(hevc_stream::appendParamSets(stream, r.vps, r.sps, r.pps, *m_writer));

        std::string log;
        const auto dump = dumpHeaders(stream, log);
        // Any "error" in libde265's log fails the row, even when every dumped value matches.
        EXPECT_EQ(log.find("error"), std::string::npos) << log;
        ASSERT_NO_FATAL_FAILURE(hevc_stream::expectDumpFields(dump, expectedDump(r), log));
    }
}
