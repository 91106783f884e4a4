// Slice segment headers: a table of pictures (IDR and later I pictures, P
// pictures with one to four references, SAO, deblocking overrides, QP
// deltas, wavefront entry points) is set up through the per-picture path,
// built into a slice NAL unit behind VPS/SPS/PPS by the NAL output, and
// parsed by ffmpeg's header tracer, which must show exactly the expected
// syntax elements with their values; libde265's header dump cross-checks
// the main values and the entry points.  Hand-set headers cover the forms
// the per-picture path does not produce (32-bit entry points, deblocking
// offsets of P pictures) and the forms the writer refuses.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "gopStructure.h"
#include "inputPicManager.h"
#include "refManager.h"
#include "sliceStreamSupport.h"

using namespace h265_codec;
using namespace slice_test;

namespace {

// One reference of a case's explicit set; buildStream copies the entries in order into the
// negative half of a ShortTermRefPicSet, so the nearest picture must come first.
struct RefDelta {
    int delta;
    bool used;
};

// One row of the picture table; both parameterized tests build the same stream from it through
// buildStream and compare the parsed header with expected.
struct PicCase {
    const char* name;
    // For example, withQp(…, 30, 0) gives init_qp 26 + 0 = 26 and so slice_qp_delta 30 - 26 = 4;
    // QP 22 with init_qp_minus26 4 gives 22 - 30 = -8, and QP 40 with 0 gives 14.
    StreamShape shape;
    SLICE_TYPE type;
    // The header keeps only the low bits: POC 300 is expected as slice_pic_order_cnt_lsb 44, which
    // is 300 - 256.
    int poc;
    // Layer 2 is the non-reference layer set by EncoderStub, whose P picture is expected with NAL
    // type 0 instead of 1.
    int temporalLayer;
    // The expected lists show num_ref_idx_active_override_flag set only when this differs from 1,
    // with num_ref_idx_l0_active_minus1 then this count minus 1 (4 gives 3, 2 gives 1).
    int numRefL0;
    // Each delta is coded as the gap to the previous one minus 1: deltas -2, -4, -8 give
    // delta_poc_s0_minus1 values 1, 1, 3, and -1, -2, -3, -5 give 0, 0, 0, 1.
    std::vector<RefDelta> rps;  // negative deltas, nearest first
    // Any other value indexes EncoderStub::spsSets and is passed on as the SPS set index; with
    // three SPS sets, index 2 is expected as short_term_ref_pic_set_idx 2.
    int rpsIdx;                 // -1: explicit set in the header
    // One byte string per substream; their count must equal the frame info's iNumSubstream, which
    // the cases give as one per CTB row with wavefronts (192 rows of pixels give 3) and one
    // without. Entry offsets count escaped bytes: 00 00 01 00 00 becomes six bytes (offset 5), and
    // the next string of 300 bytes gains the escape byte before its 01, giving 301 (offset 300),
    // which needs 9 bits, so offset_len_minus1 is 8.
    std::vector<std::vector<uint8_t>> substreams;
    // Element 1 is always nal_unit_type from nalHeader, which the ffmpeg test also checks against
    // the output record's NAL type.
    FieldList expected;         // every element of the slice NAL unit's header, in order
};

// n copies of v, used as substream contents.
std::vector<uint8_t> bytes(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }
// a followed by b, used to put a leading 01 ahead of a run of bytes.
std::vector<uint8_t> join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Every case expects layer 0 and nuh_temporal_id_plus1 1, including the picture at temporal layer
// 2; only the NAL type varies.
FieldList nalHeader(int type) {
    return {{"forbidden_zero_bit", 0}, {"nal_unit_type", type}, {"nuh_layer_id", 0}, {"nuh_temporal_id_plus1", 1}};
}
// Concatenation, so each expected list reads as the NAL header followed by the slice elements.
FieldList operator+(FieldList a, const FieldList& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Being a function-local static, the table is built on first call, so INSTANTIATE_TEST_SUITE_P and
// its name generator can read it during static initialization and every test sees the same rows.
const std::vector<PicCase>& picCases() {
    static const std::vector<PicCase> cases = {
        {"first IDR picture",
         withQp(shape(64, 64), 30, 0), I_SLICE, 0, 0, 0, {}, -1, {bytes(8, 0x5A)},
         nalHeader(19) + FieldList{{"first_slice_segment_in_pic_flag", 1},
                                   {"no_output_of_prior_pics_flag", 0},
                                   {"slice_pic_parameter_set_id", 0},
                                   {"slice_type", 2},
                                   {"slice_qp_delta", 4},
                                   {"deblocking_filter_override_flag", 1},
                                   {"slice_deblocking_filter_disabled_flag", 0},
                                   {"slice_beta_offset_div2", 0},
                                   {"slice_tc_offset_div2", 0},
                                   {"slice_loop_filter_across_slices_enabled_flag", 1}}},
        {"later I picture with SAO, POC beyond the lsb range",
         withSao(shape(200, 120)), I_SLICE, 300, 0, 0, {}, -1, {bytes(3, 0x81)},
         nalHeader(1) + FieldList{{"first_slice_segment_in_pic_flag", 1},
                                  {"slice_pic_parameter_set_id", 0},
                                  {"slice_type", 2},
                                  {"slice_pic_order_cnt_lsb", 44},
                                  {"short_term_ref_pic_set_sps_flag", 0},
                                  {"inter_ref_pic_set_prediction_flag", 0},
                                  {"num_negative_pics", 0},
                                  {"num_positive_pics", 0},
                                  {"slice_sao_luma_flag", 1},
                                  {"slice_sao_chroma_flag", 1},
                                  {"slice_qp_delta", 0},
                                  {"deblocking_filter_override_flag", 1},
                                  {"slice_deblocking_filter_disabled_flag", 0},
                                  {"slice_beta_offset_div2", 0},
                                  {"slice_tc_offset_div2", 0},
                                  {"slice_loop_filter_across_slices_enabled_flag", 1}}},
        {"P picture, one reference as the PPS default",
         withDeblock(withQp(shape(64, 64), 26, -4), true, true, false, 2, -1), P_SLICE, 1, 0, 1,
         {{-1, true}}, -1, {bytes(5, 0x33)},
         nalHeader(1) + FieldList{{"first_slice_segment_in_pic_flag", 1},
                                  {"slice_pic_parameter_set_id", 0},
                                  {"slice_type", 1},
                                  {"slice_pic_order_cnt_lsb", 1},
                                  {"short_term_ref_pic_set_sps_flag", 0},
                                  {"inter_ref_pic_set_prediction_flag", 0},
                                  {"num_negative_pics", 1},
                                  {"num_positive_pics", 0},
                                  {"delta_poc_s0_minus1[0]", 0},
                                  {"used_by_curr_pic_s0_flag[0]", 1},
                                  {"num_ref_idx_active_override_flag", 0},
                                  {"five_minus_max_num_merge_cand", 0},
                                  {"slice_qp_delta", 4},
                                  {"deblocking_filter_override_flag", 0},
                                  {"slice_loop_filter_across_slices_enabled_flag", 1}}},
        {"P picture of the non-reference layer, four references override the count",
         withSao(shape(64, 64)), P_SLICE, 7, 2, 4, {{-1, true}, {-2, true}, {-3, true}, {-5, true}}, -1,
         {bytes(5, 0x33)},
         nalHeader(0) + FieldList{{"first_slice_segment_in_pic_flag", 1},
                                  {"slice_pic_parameter_set_id", 0},
                                  {"slice_type", 1},
                                  {"slice_pic_order_cnt_lsb", 7},
                                  {"short_term_ref_pic_set_sps_flag", 0},
                                  {"inter_ref_pic_set_prediction_flag", 0},
                                  {"num_negative_pics", 4},
                                  {"num_positive_pics", 0},
                                  {"delta_poc_s0_minus1[0]", 0},
                                  {"used_by_curr_pic_s0_flag[0]", 1},
                                  {"delta_poc_s0_minus1[1]", 0},
                                  {"used_by_curr_pic_s0_flag[1]", 1},
                                  {"delta_poc_s0_minus1[2]", 0},
                                  {"used_by_curr_pic_s0_flag[2]", 1},
                                  {"delta_poc_s0_minus1[3]", 1},
                                  {"used_by_curr_pic_s0_flag[3]", 1},
                                  {"slice_sao_luma_flag", 1},
                                  {"slice_sao_chroma_flag", 1},
                                  {"num_ref_idx_active_override_flag", 1},
                                  {"num_ref_idx_l0_active_minus1", 3},
                                  {"five_minus_max_num_merge_cand", 0},
                                  {"slice_qp_delta", 0},
                                  {"deblocking_filter_override_flag", 0},
                                  {"slice_loop_filter_across_slices_enabled_flag", 1}}},
        {"P picture with a kept-only reference, cu_qp_delta and a QP below the initial one",
         withCuQpDelta(withQp(shape(64, 64), 22, 4)), P_SLICE, 3, 1, 1, {{-2, true}, {-3, false}}, -1,
         {bytes(5, 0x33)},
         nalHeader(1) + FieldList{{"first_slice_segment_in_pic_flag", 1},
                                  {"slice_pic_parameter_set_id", 0},
                                  {"slice_type", 1},
                                  {"slice_pic_order_cnt_lsb", 3},
                                  {"short_term_ref_pic_set_sps_flag", 0},
                                  {"inter_ref_pic_set_prediction_flag", 0},
                                  {"num_negative_pics", 2},
                                  {"num_positive_pics", 0},
                                  {"delta_poc_s0_minus1[0]", 1},
                                  {"used_by_curr_pic_s0_flag[0]", 1},
                                  {"delta_poc_s0_minus1[1]", 0},
                                  {"used_by_curr_pic_s0_flag[1]", 0},
                                  {"num_ref_idx_active_override_flag", 0},
                                  {"five_minus_max_num_merge_cand", 0},
                                  {"slice_qp_delta", -8},
                                  {"deblocking_filter_override_flag", 0},
                                  {"slice_loop_filter_across_slices_enabled_flag", 1}}},
        {"P picture, three references with a gap, one kept only",
         withQp(shape(96, 64), 40, 0), P_SLICE, 12, 0, 2, {{-2, true}, {-4, true}, {-8, false}}, -1,
         {bytes(6, 0x21)},
         nalHeader(1) + FieldList{{"first_slice_segment_in_pic_flag", 1},
                                  {"slice_pic_parameter_set_id", 0},
                                  {"slice_type", 1},
                                  {"slice_pic_order_cnt_lsb", 12},
                                  {"short_term_ref_pic_set_sps_flag", 0},
                                  {"inter_ref_pic_set_prediction_flag", 0},
                                  {"num_negative_pics", 3},
                                  {"num_positive_pics", 0},
                                  {"delta_poc_s0_minus1[0]", 1},
                                  {"used_by_curr_pic_s0_flag[0]", 1},
                                  {"delta_poc_s0_minus1[1]", 1},
                                  {"used_by_curr_pic_s0_flag[1]", 1},
                                  {"delta_poc_s0_minus1[2]", 3},
                                  {"used_by_curr_pic_s0_flag[2]", 0},
                                  {"num_ref_idx_active_override_flag", 1},
                                  {"num_ref_idx_l0_active_minus1", 1},
                                  {"five_minus_max_num_merge_cand", 0},
                                  {"slice_qp_delta", 14},
                                  {"deblocking_filter_override_flag", 0},
                                  {"slice_loop_filter_across_slices_enabled_flag", 1}}},
        {"P picture naming SPS set 2 of 3",
         withSpsSets(shape(64, 64), 3), P_SLICE, 2, 0, 1, {{-1, true}}, 2, {bytes(5, 0x33)},
         nalHeader(1) + FieldList{{"first_slice_segment_in_pic_flag", 1},
                                  {"slice_pic_parameter_set_id", 0},
                                  {"slice_type", 1},
                                  {"slice_pic_order_cnt_lsb", 2},
                                  {"short_term_ref_pic_set_sps_flag", 1},
                                  {"short_term_ref_pic_set_idx", 2},
                                  {"num_ref_idx_active_override_flag", 0},
                                  {"five_minus_max_num_merge_cand", 0},
                                  {"slice_qp_delta", 0},
                                  {"deblocking_filter_override_flag", 0},
                                  {"slice_loop_filter_across_slices_enabled_flag", 1}}},
        // Substream 0 ends with two zero bytes and substream 1 begins with 01:
        // the escape byte between them counts in substream 1.
        {"wavefront I picture of three rows",
         withWpp(shape(64, 192)), I_SLICE, 0, 0, 0, {}, -1,
         {{0x00, 0x00, 0x01, 0x00, 0x00}, join({0x01}, bytes(299, 0x5A)), {0x42}},
         nalHeader(19) + FieldList{{"first_slice_segment_in_pic_flag", 1},
                                   {"no_output_of_prior_pics_flag", 0},
                                   {"slice_pic_parameter_set_id", 0},
                                   {"slice_type", 2},
                                   {"slice_qp_delta", 0},
                                   {"deblocking_filter_override_flag", 1},
                                   {"slice_deblocking_filter_disabled_flag", 0},
                                   {"slice_beta_offset_div2", 0},
                                   {"slice_tc_offset_div2", 0},
                                   {"slice_loop_filter_across_slices_enabled_flag", 1},
                                   {"num_entry_point_offsets", 2},
                                   {"offset_len_minus1", 8},
                                   {"entry_point_offset_minus1[0]", 5},
                                   {"entry_point_offset_minus1[1]", 300}}},
        {"wavefront P picture of five rows with SAO",
         withSao(withWpp(shape(136, 320))), P_SLICE, 4, 0, 1, {{-4, true}}, -1,
         {bytes(1, 0x80), bytes(2, 0x80), bytes(700, 0x80), bytes(300, 0x80), bytes(1100, 0x80)},
         nalHeader(1) + FieldList{{"first_slice_segment_in_pic_flag", 1},
                                  {"slice_pic_parameter_set_id", 0},
                                  {"slice_type", 1},
                                  {"slice_pic_order_cnt_lsb", 4},
                                  {"short_term_ref_pic_set_sps_flag", 0},
                                  {"inter_ref_pic_set_prediction_flag", 0},
                                  {"num_negative_pics", 1},
                                  {"num_positive_pics", 0},
                                  {"delta_poc_s0_minus1[0]", 3},
                                  {"used_by_curr_pic_s0_flag[0]", 1},
                                  {"slice_sao_luma_flag", 1},
                                  {"slice_sao_chroma_flag", 1},
                                  {"num_ref_idx_active_override_flag", 0},
                                  {"five_minus_max_num_merge_cand", 0},
                                  {"slice_qp_delta", 0},
                                  {"deblocking_filter_override_flag", 0},
                                  {"slice_loop_filter_across_slices_enabled_flag", 1},
                                  {"num_entry_point_offsets", 4},
                                  // the last substream (1100 bytes) decides the length
                                  {"offset_len_minus1", 10},
                                  {"entry_point_offset_minus1[0]", 0},
                                  {"entry_point_offset_minus1[1]", 1},
                                  {"entry_point_offset_minus1[2]", 699},
                                  {"entry_point_offset_minus1[3]", 299}}},
        {"wavefront picture of one row writes only the zero count",
         withWpp(shape(128, 64)), I_SLICE, 0, 0, 0, {}, -1, {bytes(4, 0x77)},
         nalHeader(19) + FieldList{{"first_slice_segment_in_pic_flag", 1},
                                   {"no_output_of_prior_pics_flag", 0},
                                   {"slice_pic_parameter_set_id", 0},
                                   {"slice_type", 2},
                                   {"slice_qp_delta", 0},
                                   {"deblocking_filter_override_flag", 1},
                                   {"slice_deblocking_filter_disabled_flag", 0},
                                   {"slice_beta_offset_div2", 0},
                                   {"slice_tc_offset_div2", 0},
                                   {"slice_loop_filter_across_slices_enabled_flag", 1},
                                   {"num_entry_point_offsets", 0}}},
        {"deblocking disabled in the PPS, I picture",
         withDeblock(shape(64, 64), true, true, true, 0, 0), I_SLICE, 0, 0, 0, {}, -1, {bytes(4, 0x77)},
         nalHeader(19) + FieldList{{"first_slice_segment_in_pic_flag", 1},
                                   {"no_output_of_prior_pics_flag", 0},
                                   {"slice_pic_parameter_set_id", 0},
                                   {"slice_type", 2},
                                   {"slice_qp_delta", 0},
                                   {"deblocking_filter_override_flag", 1},
                                   {"slice_deblocking_filter_disabled_flag", 1}}},
        {"deblocking disabled in the PPS, P picture with SAO",
         withSao(withDeblock(shape(64, 64), true, true, true, 0, 0)), P_SLICE, 1, 0, 1, {{-1, true}}, -1,
         {bytes(4, 0x77)},
         nalHeader(1) + FieldList{{"first_slice_segment_in_pic_flag", 1},
                                  {"slice_pic_parameter_set_id", 0},
                                  {"slice_type", 1},
                                  {"slice_pic_order_cnt_lsb", 1},
                                  {"short_term_ref_pic_set_sps_flag", 0},
                                  {"inter_ref_pic_set_prediction_flag", 0},
                                  {"num_negative_pics", 1},
                                  {"num_positive_pics", 0},
                                  {"delta_poc_s0_minus1[0]", 0},
                                  {"used_by_curr_pic_s0_flag[0]", 1},
                                  {"slice_sao_luma_flag", 1},
                                  {"slice_sao_chroma_flag", 1},
                                  {"num_ref_idx_active_override_flag", 0},
                                  {"five_minus_max_num_merge_cand", 0},
                                  {"slice_qp_delta", 0},
                                  {"deblocking_filter_override_flag", 0},
                                  {"slice_loop_filter_across_slices_enabled_flag", 1}}},
        {"no deblocking control in the PPS",
         withDeblock(shape(64, 64), false, false, false, 0, 0), I_SLICE, 0, 0, 0, {}, -1, {bytes(4, 0x77)},
         nalHeader(19) + FieldList{{"first_slice_segment_in_pic_flag", 1},
                                   {"no_output_of_prior_pics_flag", 0},
                                   {"slice_pic_parameter_set_id", 0},
                                   {"slice_type", 2},
                                   {"slice_qp_delta", 0},
                                   {"slice_loop_filter_across_slices_enabled_flag", 1}}},
        {"override not allowed: I picture keeps the PPS offsets",
         withDeblock(shape(64, 64), true, false, false, 3, -2), I_SLICE, 0, 0, 0, {}, -1, {bytes(4, 0x77)},
         nalHeader(19) + FieldList{{"first_slice_segment_in_pic_flag", 1},
                                   {"no_output_of_prior_pics_flag", 0},
                                   {"slice_pic_parameter_set_id", 0},
                                   {"slice_type", 2},
                                   {"slice_qp_delta", 0},
                                   {"slice_loop_filter_across_slices_enabled_flag", 1}}},
    };
    return cases;
}

// The elements of the slice unit from its NAL header to the first
// byte_alignment() bit.
FieldList sliceHeaderFields(const FieldList& unit) {
    // Copies elements in order; the alignment bit itself is pushed and then popped, and a unit
    // without one is returned whole.
    FieldList out;
    for (const auto& f : unit) {
        out.push_back(f);
        if (f.first == "alignment_bit_equal_to_one") {
            out.pop_back();
            break;
        }
    }
    return out;
}

// One indented "name = value" line per element, for failure messages.
std::string describe(const FieldList& f) {
    std::string s;
    for (const auto& e : f) s += "  " + e.first + " = " + std::to_string(e.second) + "\n";
    return s;
}

// Builds the case's stream: VPS, SPS, PPS and the slice unit.
std::vector<uint8_t> buildStream(EncoderStub& e, const PicCase& c, int* sliceResult, ZU265Nal* sliceRecord) {
    // The stream holds the VPS, SPS and PPS records first, then the single slice record.
    std::vector<uint8_t> stream;
    ZU265Nal* nals = nullptr;
    int n = 0;
    // encodeHeaders must report a positive size and exactly three records, the three parameter
    // sets.
    EXPECT_GT(e.out->encodeHeaders(&nals, &n), 0);
    EXPECT_EQ(n, 3);
    appendRecords(stream, nals, n);

    // Zeroed first so the counts start at 0 and unused entries stay 0; only negative pictures are
    // filled, so num_delta_pocs equals num_negative_pics.
    ShortTermRefPicSet rps;
    std::memset(&rps, 0, sizeof(rps));
    for (const RefDelta& d : c.rps) {
        rps.delta_poc[rps.num_negative_pics] = d.delta;
        rps.used_by_curr_pic[rps.num_negative_pics] = d.used;
        rps.num_negative_pics++;
    }
    rps.num_delta_pocs = rps.num_negative_pics;
    const int32_t refs[2] = {c.numRefL0, 0};
    // An explicit set goes with index -1; otherwise the SPS set itself and its index go in, so the
    // header can name it instead of sending it.
    EXPECT_EQ(InitSliceHeaderForPic(e.param.pSliceHeader, &e.param, c.type, c.poc, c.temporalLayer, refs,
                                    c.rpsIdx == -1 ? &rps : &e.spsSets[c.rpsIdx], c.rpsIdx),
              0);
    // Runs after the header is set and before the substreams are filled; the substream count it
    // leaves must match the case's list.
    InitFrameInfoOnFrameStart(&e.param, e.param.pFrameInfo);
    EXPECT_EQ(static_cast<size_t>(e.param.pFrameInfo->iNumSubstream), c.substreams.size());
    // Each case's bytes go into the matching substream buffer; setSubstream asserts they fit.
    for (size_t i = 0; i < c.substreams.size(); ++i) e.setSubstream(static_cast<int>(i), c.substreams[i]);
    *sliceResult = e.out->onFrameEncoded(e.param.pSliceHeader, 0, 0x1234, &nals, &n);
    EXPECT_EQ(n, 1);
    // Guards nals[0] so a wrong record count fails the expectation above without reading past the
    // array.
    if (n == 1) {
        *sliceRecord = nals[0];
        appendRecords(stream, nals, n);
    }
    return stream;
}

// Parameterized by the index into picCases().
class SlicePictures : public ::testing::TestWithParam<size_t> {};

TEST_P(SlicePictures, FfmpegTracesExactlyTheExpectedHeader) {
    const PicCase& c = picCases()[GetParam()];
    SCOPED_TRACE(c.name);
    EncoderStub e(c.shape);
    ASSERT_TRUE(e.build());
    int result = 0;
    ZU265Nal rec{};
    const std::vector<uint8_t> stream = buildStream(e, c, &result, &rec);
    // A non-positive size means the slice was not written, so nothing below can be checked.
    ASSERT_GT(result, 0);
    // The output record is four bytes longer than the size the encoder reports.
    EXPECT_EQ(rec.iSize, result + 4);
    // expected[1] is nal_unit_type, set by nalHeader.
    EXPECT_EQ(rec.iNalType, c.expected[1].second);
    EXPECT_EQ(rec.iUserData, 0x1234);

    std::string log;
    const std::vector<FieldList> units = traceHeaders(stream, log);
    // ffmpeg traces the parameter sets once more as extradata; the slice
    // unit comes last.
    ASSERT_GE(units.size(), 4u) << log;
    // Compares only the header part, so the substream bytes behind it may be anything.
    const FieldList parsed = sliceHeaderFields(units.back());
    EXPECT_EQ(parsed, c.expected) << "parsed:\n" << describe(parsed) << "expected:\n" << describe(c.expected);
}

// libde265 reads the same values; its entry points are the running sums of
// the substream sizes, so they locate every substream in the escaped data.
TEST_P(SlicePictures, Libde265DumpAgrees) {
    const PicCase& c = picCases()[GetParam()];
    SCOPED_TRACE(c.name);
    EncoderStub e(c.shape);
    ASSERT_TRUE(e.build());
    int result = 0;
    ZU265Nal rec{};
    const std::vector<uint8_t> stream = buildStream(e, c, &result, &rec);
    ASSERT_GT(result, 0);

    std::string log;
    const auto dump = dumpHeaders(stream, log);
    // The dump lists the parameter sets first; everything from first_slice_segment_in_pic_flag on
    // belongs to the slice.
    std::vector<std::pair<std::string, std::string>> slice;
    bool inSlice = false;
    for (const auto& f : dump) {
        if (f.first == "first_slice_segment_in_pic_flag") inSlice = true;
        if (inSlice) slice.push_back(f);
    }
    ASSERT_FALSE(slice.empty()) << log;
    // A missing element reads as "<absent>", which never equals a number, so it fails the
    // comparison instead of stopping the test.
    auto value = [&](const std::string& name) -> std::string {
        for (const auto& f : slice) {
            if (f.first == name) return f.second;
        }
        return "<absent>";
    };
    // Running total of substream sizes: offsets 5 and 300 must be dumped as entry points 6 and
    // 307, and offsets 0, 1, 699, 299 as 1, 3, 703, 1003.
    int64_t running = 0;
    int entry = 0;
    for (const auto& f : c.expected) {
        // Only these elements are compared with libde265; the full list is checked against ffmpeg.
        if (f.first == "slice_pic_order_cnt_lsb" || f.first == "slice_qp_delta" ||
            f.first == "num_ref_idx_active_override_flag" || f.first == "slice_sao_luma_flag" ||
            f.first == "deblocking_filter_override_flag" || f.first == "num_entry_point_offsets" ||
            f.first == "five_minus_max_num_merge_cand") {
            EXPECT_EQ(value(f.first), std::to_string(f.second)) << f.first << "\n" << log;
        }
        // rfind with position 0 is a prefix test, matching every indexed entry offset.
        if (f.first.rfind("entry_point_offset_minus1[", 0) == 0) {
            running += f.second + 1;
            EXPECT_EQ(value("entry point [" + std::to_string(entry) + "]"), std::to_string(running)) << log;
            ++entry;
        }
    }
    // libde265 names slice types by letter rather than by number.
    EXPECT_EQ(value("slice_type"), c.type == I_SLICE ? "I" : "P");
}

// Names are the index plus the case name with every non-alphanumeric character replaced by '_',
// since test names allow only letters, digits and underscores; "first IDR picture" becomes
// "0_first_IDR_picture".
INSTANTIATE_TEST_SUITE_P(Table, SlicePictures, ::testing::Range<size_t>(0, picCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             std::string n = picCases()[info.param].name;
                             for (char& ch : n) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return std::to_string(info.param) + "_" + n;
                         });

// The constant members set at creation.
TEST(SliceHeaderCreation, ConstantMembersFromTheParameters) {
    // Expected header members right after creation, before any per-picture call.
    struct Row {
        StreamShape shape;
        uint8_t sao;
        int8_t qpDelta, beta, tc;
        uint8_t disabled;
        int32_t entryPoints, capacityAtLeast;
    };
    // Beta and tc are held as twice the PPS values (2 and -3 give 4 and -6, 1 and 1 give 2 and 2);
    // with wavefronts the entry count is CTB rows minus 1 (1088 or 17 × 64 pixels give 17 rows and
    // 16 entries), rows without wavefronts expect 1.
    const Row rows[] = {
        {withQp(shape(64, 64), 30, 0), 0, 4, 0, 0, 0, 1, 1},
        {withSao(withDeblock(shape(64, 64), true, true, true, 2, -3)), 1, 0, 4, -6, 1, 1, 1},
        {withWpp(shape(64, 64 * 17)), 0, 0, 0, 0, 0, 16, 17},
        {withDeblock(withWpp(shape(1920, 1088)), false, false, false, 1, 1), 0, 0, 2, 2, 0, 16, 17},
    };
    for (const Row& r : rows) {
        EncoderStub e(r.shape);
        ASSERT_TRUE(e.build());
        const slice_segment_header* h = e.param.pSliceHeader;
        // Created with NAL type 20 and an SPS set; the per-picture path replaces these, as the
        // table cases show.
        EXPECT_EQ(h->nal_unit_type, 20);
        EXPECT_EQ(h->first_slice_segment_in_pic_flag, 1);
        EXPECT_EQ(h->pic_output_flag, 1);
        EXPECT_EQ(h->short_term_ref_pic_set_sps_flag, 1);
        EXPECT_EQ(h->max_num_merge_cand, 5);
        EXPECT_EQ(h->slice_sao_luma_flag, r.sao);
        EXPECT_EQ(h->slice_sao_chroma_flag, r.sao);
        EXPECT_EQ(h->slice_qp_delta, r.qpDelta);
        EXPECT_EQ(h->slice_beta_offset, r.beta);
        EXPECT_EQ(h->slice_tc_offset, r.tc);
        EXPECT_EQ(h->slice_deblocking_filter_disabled_flag, r.disabled);
        EXPECT_EQ(h->num_entry_point_offsets, r.entryPoints);
        // The array must hold at least one slot per CTB row, so capacity may exceed the current
        // count.
        EXPECT_GE(h->iEntryPointCapacity, r.capacityAtLeast);
        // The header's own set lives right behind the record.
        EXPECT_GT(reinterpret_cast<const uint8_t*>(h->st_ref_pic_set), reinterpret_cast<const uint8_t*>(h));
        EXPECT_LE(reinterpret_cast<const uint8_t*>(h->st_ref_pic_set),
                  reinterpret_cast<const uint8_t*>(h) + sizeof(*h) + 8);
    }
}

// The deblocking values the encoder's own filter reads must be those the
// decoder uses: the PPS offsets whenever the header does not override them.
TEST(SliceHeaderPerPicture, DeblockingValuesMatchWhatTheDecoderUses) {
    // PPS beta 3 and tc -2 are expected in the header as 6 and -4 whenever the slice does not
    // override them.
    struct Row {
        const char* name;
        bool override;
        SLICE_TYPE type;
        uint8_t overrideFlag;
        int8_t beta, tc;
    };
    const Row rows[] = {
        {"override allowed, I", true, I_SLICE, 1, 0, 0},
        {"override allowed, P", true, P_SLICE, 0, 6, -4},
        {"override not allowed, I", false, I_SLICE, 0, 6, -4},
        {"override not allowed, P", false, P_SLICE, 0, 6, -4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EncoderStub e(withDeblock(shape(64, 64), true, r.override, false, 3, -2));
        ASSERT_TRUE(e.build());
        ShortTermRefPicSet rps{};
        const int32_t refs[2] = {1, 0};
        InitSliceHeaderForPic(e.param.pSliceHeader, &e.param, r.type, 1, 0, refs, &rps, -1);
        EXPECT_EQ(e.param.pSliceHeader->deblocking_filter_override_flag, r.overrideFlag);
        EXPECT_EQ(e.param.pSliceHeader->slice_beta_offset, r.beta);
        EXPECT_EQ(e.param.pSliceHeader->slice_tc_offset, r.tc);
    }
}

// The picture pipeline's entry: slice type, POC and temporal layer come from
// the input picture record, the list sizes from the reference lists.
TEST(SliceHeaderPerPicture, ReadsTheInputPictureAndReferenceLists) {
    // Unlike InitSliceHeaderForPic, InitSliceHeader takes type and POC from the input picture, the
    // layer from its GOP entry and the L0 count from param.pRefPicList.
    struct Row {
        const char* name;
        SLICE_TYPE type;
        int poc, layer, numL0;
        int nalType;
        uint8_t override, l0Minus1;
    };
    const Row rows[] = {
        {"key picture", I_SLICE, 0, 0, 0, 19, 0, 0},
        {"I picture later on", I_SLICE, 8, 0, 0, 1, 0, 0},
        {"P of layer 1", P_SLICE, 1, 1, 1, 1, 0, 0},
        {"P of the non-reference layer, two references", P_SLICE, 3, 2, 2, 0, 1, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EncoderStub e(shape(64, 64));
        ASSERT_TRUE(e.build());
        TPicInGop gopEntry{};
        gopEntry.iTemporalLayer = r.layer;
        TInputPic pic{};
        pic.pPicInGop = &gopEntry;
        pic.eSliceType = r.type;
        pic.iPoc = r.poc;
        TRefListLX lists{};
        lists.aiNumRefIdx[0] = r.numL0;
        // The reference list is read from the parameter block, not passed as an argument.
        e.param.pRefPicList = &lists;
        ShortTermRefPicSet rps{};
        ASSERT_EQ(InitSliceHeader(e.param.pSliceHeader, &e.param, &pic, &rps, -1), 0);
        const slice_segment_header* h = e.param.pSliceHeader;
        EXPECT_EQ(h->nal_unit_type, r.nalType);
        EXPECT_EQ(h->slice_type, r.type);
        EXPECT_EQ(h->slice_pic_order_cnt_lsb, r.poc);
        EXPECT_EQ(h->num_ref_idx_active_override_flag, r.override);
        // The L0 count member is checked only for P pictures.
        if (r.type == P_SLICE) {
            EXPECT_EQ(h->num_ref_idx_l0_active_minus1, r.l0Minus1);
        }
        EXPECT_EQ(h->short_term_ref_pic_set_sps_flag, 0);
    }
}

// A set handed over as a prediction from another set is sent explicitly
// with its derived deltas.
TEST(SliceHeaderPerPicture, PredictedSetIsSentExplicitly) {
    EncoderStub e(shape(64, 64));
    ASSERT_TRUE(e.build());
    ShortTermRefPicSet rps{};
    // A set marked as predicted from the previous one with delta_rps -1, carrying its already
    // derived deltas -1 and -2.
    rps.inter_ref_pic_set_prediction_flag = 1;
    rps.delta_rps = -1;
    rps.num_negative_pics = rps.num_delta_pocs = 2;
    rps.delta_poc[0] = -1;
    rps.delta_poc[1] = -2;
    rps.used_by_curr_pic[0] = rps.used_by_curr_pic[1] = 1;
    const int32_t refs[2] = {2, 0};
    InitSliceHeaderForPic(e.param.pSliceHeader, &e.param, P_SLICE, 5, 0, refs, &rps, -1);
    // The header's own copy drops the prediction flag and keeps the deltas, and writing it must
    // then succeed.
    const ShortTermRefPicSet* own = e.param.pSliceHeader->st_ref_pic_set;
    EXPECT_EQ(own->inter_ref_pic_set_prediction_flag, 0);
    EXPECT_EQ(own->num_negative_pics, 2);
    EXPECT_EQ(own->delta_poc[1], -2);
    CBitStreamWriter w(e.pool);
    ASSERT_EQ(w.AllocBuffer(256), H265_OK);
    EXPECT_EQ(Write_slice_segment_header(e.param.pSliceHeader, &e.param, &w), H265_OK);
}

// Headers set by hand, wrapped into a NAL unit here, parsed by ffmpeg.
TEST(SliceHeaderWriter, HandSetFieldsAreWrittenAsTheirSyntax) {
    // 192 pixel rows with wavefronts give three CTB rows and so two entry points.
    StreamShape s = withWpp(shape(64, 192));
    EncoderStub e(s);
    ASSERT_TRUE(e.build());
    slice_segment_header* h = e.param.pSliceHeader;
    const int32_t refs[2] = {1, 0};
    ShortTermRefPicSet rps{};
    rps.num_negative_pics = rps.num_delta_pocs = 1;
    rps.delta_poc[0] = -1;
    rps.used_by_curr_pic[0] = 1;
    // The per-picture path first, then fields overridden by hand below.
    InitSliceHeaderForPic(h, &e.param, P_SLICE, 1, 0, refs, &rps, -1);
    // Offsets 4 and -6 are twice 2 and -3; entries take the full 32 bits.
    h->deblocking_filter_override_flag = 1;
    h->slice_beta_offset = 4;
    h->slice_tc_offset = -6;
    // A length of 31 plus 1 bits lets an offset of 0x7FFFFFFF be written whole.
    h->offset_len_minus1 = 31;
    h->entry_point_offset_minus1[0] = 0x7FFFFFFF;
    h->entry_point_offset_minus1[1] = 5;

    ZU265Nal* nals = nullptr;
    int n = 0;
    std::vector<uint8_t> stream;
    // The parameter sets go first so the tracer can parse the slice that follows.
    ASSERT_GT(e.out->encodeHeaders(&nals, &n), 0);
    appendRecords(stream, nals, n);
    CBitStreamWriter w(e.pool);
    ASSERT_EQ(w.AllocBuffer(256), H265_OK);
    ASSERT_EQ(Write_slice_segment_header(h, &e.param, &w), H265_OK);
    // Start code 00 00 00 01, then the two NAL header bytes 02 01: type 1 shifted left by one,
    // then layer 0 and temporal id plus 1 equal to 1.
    std::vector<uint8_t> unit = {0, 0, 0, 1, 2, 1};
    // Room for twice the payload, more than escaping can add; the unit is then cut to the length
    // actually copied.
    unit.resize(6 + w.getByteLength() * 2);
    uint8_t zeros = 0;
    unit.resize(6 + copyWithEmulationPrevention(unit.data() + 6, w.getBuffer(), w.getByteLength(), zeros));
    // A final byte with a set top bit and zeros after it, so the unit ends on a stop bit.
    unit.push_back(0x80);
    stream.insert(stream.end(), unit.begin(), unit.end());

    std::string log;
    const auto units = traceHeaders(stream, log);
    // ffmpeg traces the parameter sets once more as extradata; the slice
    // unit comes last.
    ASSERT_GE(units.size(), 4u) << log;
    // Only elements up to the first alignment bit are compared.
    const FieldList parsed = sliceHeaderFields(units.back());
    const FieldList expected =
        nalHeader(1) + FieldList{{"first_slice_segment_in_pic_flag", 1},
                                 {"slice_pic_parameter_set_id", 0},
                                 {"slice_type", 1},
                                 {"slice_pic_order_cnt_lsb", 1},
                                 {"short_term_ref_pic_set_sps_flag", 0},
                                 {"inter_ref_pic_set_prediction_flag", 0},
                                 {"num_negative_pics", 1},
                                 {"num_positive_pics", 0},
                                 {"delta_poc_s0_minus1[0]", 0},
                                 {"used_by_curr_pic_s0_flag[0]", 1},
                                 {"num_ref_idx_active_override_flag", 0},
                                 {"five_minus_max_num_merge_cand", 0},
                                 {"slice_qp_delta", 0},
                                 {"deblocking_filter_override_flag", 1},
                                 {"slice_deblocking_filter_disabled_flag", 0},
                                 {"slice_beta_offset_div2", 2},
                                 {"slice_tc_offset_div2", -3},
                                 {"slice_loop_filter_across_slices_enabled_flag", 1},
                                 {"num_entry_point_offsets", 2},
                                 {"offset_len_minus1", 31},
                                 {"entry_point_offset_minus1[0]", 0x7FFFFFFF},
                                 {"entry_point_offset_minus1[1]", 5}};
    // The parsed values must show the hand-set offsets as div2 values 2 and -3 and both 32-bit
    // entry points.
    EXPECT_EQ(parsed, expected) << "parsed:\n" << describe(parsed);
}

// Forms this encoder never produces are refused rather than written wrongly.
TEST(SliceHeaderWriter, RefusesFormsItCannotWrite) {
    // change alters one field of a header that writes correctly, or of the PPS the parameter block
    // points to.
    struct Row {
        const char* name;
        void (*change)(slice_segment_header*, PPS*);
    };
    // The SPS set index 1 is out of range because each stub has one SPS set by default; the last
    // row asks for one entry more than the array holds.
    const Row rows[] = {
        {"segment that does not begin the picture", [](slice_segment_header* h, PPS*) { h->first_slice_segment_in_pic_flag = 0; }},
        {"dependent segment", [](slice_segment_header* h, PPS*) { h->dependent_slice_segment_flag = 1; }},
        {"B slice", [](slice_segment_header* h, PPS*) { h->slice_type = B_SLICE; }},
        {"weighted prediction", [](slice_segment_header*, PPS* p) { p->weighted_pred_flag = 1; }},
        {"SPS set index out of range", [](slice_segment_header* h, PPS*) {
             h->short_term_ref_pic_set_sps_flag = 1;
             h->short_term_ref_pic_set_idx = 1;
         }},
        {"more entry points than the array holds", [](slice_segment_header* h, PPS*) {
             h->num_entry_point_offsets = h->iEntryPointCapacity + 1;
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EncoderStub e(withWpp(shape(64, 128)));
        ASSERT_TRUE(e.build());
        ShortTermRefPicSet rps{};
        const int32_t refs[2] = {1, 0};
        InitSliceHeaderForPic(e.param.pSliceHeader, &e.param, P_SLICE, 1, 0, refs, &rps, -1);
        CBitStreamWriter w(e.pool);
        ASSERT_EQ(w.AllocBuffer(256), H265_OK);
        // First write as set up must succeed, so the failure below is due to the change alone.
        EXPECT_EQ(Write_slice_segment_header(e.param.pSliceHeader, &e.param, &w), H265_OK);
        r.change(e.param.pSliceHeader, &e.pps);
        // Empties the writer so the second attempt starts from an empty buffer.
        w.Reset();
        EXPECT_EQ(Write_slice_segment_header(e.param.pSliceHeader, &e.param, &w), H265_ERR_FAIL);
    }
}

TEST(SliceHeaderCreation, ReconfigurationGrowsTheEntryPointArray) {
    // 128 pixel rows with wavefronts give two CTB rows and so one entry point.
    EncoderStub e(withWpp(shape(64, 128)));
    ASSERT_TRUE(e.build());
    slice_segment_header* h = e.param.pSliceHeader;
    EXPECT_EQ(h->num_entry_point_offsets, 1);
    // Only the CTB row count changes; reconfiguration derives 9 - 1 = 8 entries from it.
    e.param.iPicHeightbyCtb = 9;
    ASSERT_EQ(reconfig_enc_slice_segment_header(h, &e.param), H265_OK);
    EXPECT_EQ(h->num_entry_point_offsets, 8);
    EXPECT_GE(h->iEntryPointCapacity, 9);
    // Writing slot 8 shows the array grew to cover the new last row.
    h->entry_point_offset_minus1[8] = 1;  // the whole array is usable
    // Without wavefronts the count returns to 1, as at creation without wavefronts.
    e.param.bWppEnable = 0;
    ASSERT_EQ(reconfig_enc_slice_segment_header(h, &e.param), H265_OK);
    EXPECT_EQ(h->num_entry_point_offsets, 1);
}

TEST(SliceHeaderCreation, EndianFixReversesTheBytes) {
    // All eight bytes swap places; zero stays zero.
    EXPECT_EQ(endian_fix(0x0102030405060708ull), 0x0807060504030201ull);
    EXPECT_EQ(endian_fix(0), 0u);
}

}  // namespace
