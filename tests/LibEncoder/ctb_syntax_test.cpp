// The CTB syntax writer.
//
// Decoder proof: three pictures of 128x72 (four CTBs each, the lower row cut
// to 8 lines) are coded from hand-made decisions by the writer, behind VPS,
// SPS and PPS from the project's writers and slice headers written here, and
// decoded by ffmpeg and libde265.  Picture 0 is an I picture of intra CUs of
// every size and partition with no residual and SAO parameters (band, edge,
// merge left, merge up) that leave a flat picture; picture 1 is a P picture
// of skipped CUs; picture 2 is a P picture with two references mixing skip,
// merge, AMVP (reference index, MVDs, MVP flag), rqt_root_cbf 0, intra CUs
// and residual blocks of every size and scan, some 4x4 ones transform-skipped,
// with cu_qp_delta.  The decisions keep
// every prediction flat (inter prediction from flat references, intra CUs
// only next to blocks without residual), so the expected picture is the
// flat value plus the residual of each block, computed with the project's
// dequantisation and inverse transform kernels.  The pictures are coded
// twice: with transform units of the CU size, and with parameter sets that
// allow two transform-tree levels, where split_transform_flag is coded and
// CUs split their trees down to 4x4 units in 8x8 groups.
//
// Bin-level checks: single syntax elements are decoded with a CABAC decoder
// written here from the standard's arithmetic decoding process and compared
// with their binarisations, for the edge cases of the writer.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ctbSyntaxFixture.h"
#include "ctbSyntaxWriter.h"
#include "encBitStreamWrite.h"
#include "paramSetStream.h"
#include "paramSets.h"
#include "quant.h"
#include "quantTables.h"
#include "transform.h"

using namespace h265_codec;
using namespace ctb_test;

namespace {

// The picture holds two CTB columns of 64 samples. The second CTB row holds only 72 - 64 = 8
// lines.
const int kW = 128, kH = 72;
// init_qp_minus26 is derived from this value, so a slice_qp_delta of 0 keeps every slice at this
// QP.
const int kSliceQp = 26;

// ---- byte stream helpers ----

void FillParamSets(VPS& v, SPS& s, PPS& p, int maxTuDepth) {
    hevc_stream::baseParamSets(v, s, p, kW, kH, 3, 93);
    // With depth 0, transform units keep the CU size. With depth 2, split_transform_flag is coded
    // and trees may split twice.
    s.max_transform_hierarchy_depth_inter = static_cast<uint8_t>(maxTuDepth);
    s.max_transform_hierarchy_depth_intra = static_cast<uint8_t>(maxTuDepth);
    s.sample_adaptive_offset_enabled_flag = 1;
    // With temporal MVP off in the SPS, the slice header carries no
    // slice_temporal_mvp_enabled_flag, and WriteSliceHeader writes none.
    s.sps_temporal_mvp_enabled_flag = 0;
    s.strong_intra_smoothing_enabled_flag = 1;
    p.init_qp_minus26 = static_cast<int8_t>(kSliceQp - 26);
    p.cu_qp_delta_enabled_flag = 1;
    // With a depth of 0, the quantisation group is the whole CTB, so at most one cu_qp_delta is
    // coded per CTB, which matches CtbPlan::dqp.
    p.diff_cu_qp_delta_depth = 0;
    // With transform skip enabled, every 4x4 residual block carries a transform_skip_flag bin.
    p.transform_skip_enabled_flag = 1;
    p.deblocking_filter_control_present_flag = 1;
    // With deblocking off, the decoded picture is the reconstruction after SAO only, so
    // AddResiduals needs no filter model.
    p.pps_deblocking_filter_disabled_flag = 1;
}

// Slice header of a whole-picture slice.  numNeg > 0: a P slice whose
// reference picture set holds the numNeg previous pictures.
void WriteSliceHeader(CBitStreamWriter& w, bool idr, int poc, int numNeg, bool sao) {
    // The elements follow the slice_segment_header order for a single-slice picture.
    w.WriteFlag(1);  // first_slice_segment_in_pic_flag
    if (idr) w.WriteFlag(0);  // no_output_of_prior_pics_flag
    w.WriteUe(0);    // slice_pic_parameter_set_id
    w.WriteUe(idr ? 2 : 1);
    if (!idr) {
        // The 8-bit field length must match the POC LSB length declared in the SPS.
        w.WriteBits(static_cast<uint32_t>(poc) & 0xFF, 8);  // slice_pic_order_cnt_lsb
        w.WriteFlag(0);  // short_term_ref_pic_set_sps_flag
        w.WriteUe(static_cast<uint32_t>(numNeg));  // num_negative_pics
        w.WriteUe(0);    // num_positive_pics
        for (int i = 0; i < numNeg; ++i) {
            // A delta of 0 puts each entry one picture before the previous one. Picture 2 with
            // numNeg 2 therefore refers to pictures 1 and 0.
            w.WriteUe(0);    // delta_poc_s0_minus1: one picture further back each
            w.WriteFlag(1);  // used_by_curr_pic_s0_flag
        }
    }
    // These flags are present only because the SPS enables SAO.
    w.WriteFlag(sao);  // slice_sao_luma_flag
    w.WriteFlag(sao);  // slice_sao_chroma_flag
    if (!idr) {
        w.WriteFlag(1);  // num_ref_idx_active_override_flag
        // num_ref_idx_l0_active_minus1 makes the number of active references equal the number of
        // pictures in the set.
        w.WriteUe(static_cast<uint32_t>(numNeg - 1));
        // A value of 0 allows five merge candidates, so merge_idx ranges from 0 to 4.
        w.WriteUe(0);  // five_minus_max_num_merge_cand
    }
    w.WriteSe(0);  // slice_qp_delta
    // The header ends byte-aligned, so the CABAC slice data can be appended byte for byte.
    w.WriteRbspTrailingBits();
}

// ---- decisions ----

struct CtbPlan {
    // CUs are listed in coding order. dqp is handed to the writer as iDQp before the CTB is coded.
    std::vector<CuChoice> cus;
    TSaoParam sao;
    int dqp = 0;
};

struct PicturePlan {
    bool intra;
    int numRef;
    bool sao;
    CtbPlan ctb[4];
};

CuChoice Intra(int x, int y, int log2, int mode, int chromaIdx = 4) {
    // All four partition modes get the same mode, so only IntraNxN needs different ones.
    CuChoice s{};
    s.x = x, s.y = y, s.log2 = log2, s.kind = kIntra;
    s.modes[0] = s.modes[1] = s.modes[2] = s.modes[3] = mode;
    s.chromaIdx = chromaIdx;
    return s;
}
CuChoice IntraNxN(int x, int y, int m0, int m1, int m2, int m3, int chromaIdx) {
    CuChoice s = Intra(x, y, 3, m0, chromaIdx);
    // partMode 3 splits the 8x8 CU into four 4x4 PUs. AddResiduals also gives such CUs 4x4
    // transform units.
    s.partMode = 3;
    s.modes[1] = m1, s.modes[2] = m2, s.modes[3] = m3;
    return s;
}
CuChoice Skip(int x, int y, int log2, int mergeIdx) {
    CuChoice s{};
    s.x = x, s.y = y, s.log2 = log2, s.kind = kSkip, s.mergeIdx = mergeIdx;
    return s;
}
CuChoice Merge(int x, int y, int log2, int mergeIdx) {
    CuChoice s = Skip(x, y, log2, mergeIdx);
    // A merge CU differs from a skipped one only in its kind, so it goes through the residual path
    // instead of cu_skip_flag.
    s.kind = kMerge;
    return s;
}
CuChoice Amvp(int x, int y, int log2, int refIdx, int mvdX, int mvdY, int mvpIdx) {
    CuChoice s{};
    s.x = x, s.y = y, s.log2 = log2, s.kind = kInter;
    s.refIdx = refIdx, s.mvdX = mvdX, s.mvdY = mvdY, s.mvpIdx = mvpIdx;
    return s;
}

TSaoParam SaoOff() {
    TSaoParam p;
    // Everything is zeroed first, so band positions, offsets and merge flags are all clear. Index
    // 1 of saoTypeIdx serves both chroma planes, while offsets are kept per plane.
    std::memset(&p, 0, sizeof(p));
    p.saoTypeIdx[0] = p.saoTypeIdx[1] = kSaoTypeOff;
    return p;
}

// Transform trees split below the CU size, for parameter sets that allow
// two transform-tree levels: the intra CUs keep their residual in the last
// TU, so that no other TU of theirs predicts from it.
void SplitTransformTrees(PicturePlan& p2, std::mt19937& rng) {
    // This lambda draws from the generator MakePlans passes in, so the levels depend on every
    // earlier draw and on the order of the calls below.
    auto levels = [&](int n, int count, int reach, int maxAbs) { return RandomLevels(rng, n, count, reach, maxAbs); };
    for (CuChoice& c : p2.ctb[0].cus) {
        if (c.kind == kIntra && c.log2 == 4) {  // 16x16 intra: four 8x8 TUs
            // With a 16x16 CU and 8x8 TUs, TU 3 is the bottom-right one and the last in z-order.
            // Its chroma block {3, 1} has the same index.
            c.tuLog2 = 3;
            c.blocks = {{3, 0, levels(8, 9, 8, 20)}, {3, 1, levels(4, 4, 4, 6)}};
        } else if (c.kind == kIntra && c.log2 == 5) {  // 32x32 intra: four 16x16 TUs
            c.tuLog2 = 4;
            c.blocks = {{3, 0, levels(16, 30, 16, 25)}, {3, 2, levels(8, 6, 8, 10)}};
        } else if (c.x == 24 && c.y == 16) {  // 8x8 inter: four 4x4 TUs
            // With 4x4 TUs, the chroma block of each 8x8 group is attached to the first TU of the
            // group, here TU 0.
            c.tuLog2 = 2;
            c.blocks = {{1, 0, levels(4, 6, 4, 30)}, {0, 1, levels(4, 3, 4, 3)}};
        }
    }
    std::vector<CuChoice>& c1 = p2.ctb[1].cus;
    c1.clear();
    // Luma TU 5 has the base-4 digits 1 and 1, which AddResiduals turns into tx = 16 + 8 = 24, so
    // the block sits at (88, 0). Chroma TU 2 sits at (32, 4) in the half-size plane.
    CuChoice a = Amvp(64, 0, 5, 0, 12, -4, 1);  // 8x8 TUs two levels down
    a.tuLog2 = 3;
    a.blocks = {{5, 0, levels(8, 10, 8, 9)}, {15, 0, levels(8, 2, 8, 90)}, {2, 1, levels(4, 5, 4, 4)},
                {15, 2, levels(4, 1, 1, 2)}};
    c1.push_back(a);
    // Chroma TU 4 starts the second 8x8 group at luma x 104, so the 4x4 chroma block goes to (52,
    // 0). Block 12 carries transform skip on Cr.
    CuChoice b = Amvp(96, 0, 4, 1, 0, 0, 0);  // 4x4 TUs in 8x8 groups
    b.tuLog2 = 2;
    b.blocks = {{0, 0, levels(4, 16, 4, 7)}, {6, 0, levels(4, 2, 4, 3)}, {15, 0, levels(4, 1, 4, 1)},
                {4, 1, levels(4, 3, 4, 5)}, {12, 2, levels(4, 2, 4, 2), true}};
    c1.push_back(b);
    c1.push_back(Skip(112, 0, 4, 3));
    // d sets no tuLog2, so it keeps a single 16x16 TU even though the parameter sets allow
    // splitting.
    CuChoice d = Amvp(96, 16, 4, 0, -9, 1, 1);
    d.blocks = {{0, 0, levels(16, 12, 16, 11)}};
    c1.push_back(d);
    CuChoice e = Merge(112, 16, 4, 4);
    e.tuLog2 = 3;
    e.blocks = {{2, 0, levels(8, 5, 8, 5)}};
    c1.push_back(e);
    CuChoice f = Amvp(64, 32, 5, 1, 1, 0, 0);
    f.tuLog2 = 4;
    f.blocks = {{1, 0, levels(16, 8, 16, 9)}, {3, 2, levels(8, 5, 8, 4)}};
    c1.push_back(f);
    c1.push_back(Skip(96, 32, 5, 1));
    // Only the 8x8 AMVP CU of CTB 2 matches here. It gets 4x4 TUs, with its chroma blocks on TU 0.
    for (CuChoice& c : p2.ctb[2].cus) {
        if (c.kind == kInter) {
            c.tuLog2 = 2;
            c.blocks = {{2, 0, levels(4, 4, 4, 6)}, {0, 2, levels(4, 2, 4, 2)}};
        }
    }
}

std::vector<PicturePlan> MakePlans(int maxTuDepth) {
    // A fixed seed makes the levels, and with them the stream and the expected pictures, the same
    // on every run.
    std::mt19937 rng(7);
    std::vector<PicturePlan> plans(3);
    auto levels = [&](int n, int count, int reach, int maxAbs) {
        return RandomLevels(rng, n, count, reach, maxAbs);
    };

    // Picture 0: intra, no residual, SAO leaves the flat picture at Y 131.
    PicturePlan& p0 = plans[0];
    // Flat luma 128 falls in band 128 >> 3 = 16. With the band position at 14, that is the third
    // offset, +3, which gives 131. Edge class 1 leaves flat chroma unchanged because a flat plane
    // has no local extremes.
    p0.intra = true, p0.numRef = 0, p0.sao = true;
    {
        std::vector<CuChoice>& c = p0.ctb[0].cus;
        c.push_back(Intra(0, 0, 5, 1, 0));
        c.push_back(Intra(32, 0, 4, 0, 1));
        c.push_back(Intra(48, 0, 4, 26, 2));
        c.push_back(Intra(32, 16, 4, 10, 3));
        c.push_back(Intra(48, 16, 4, 34, 4));
        c.push_back(IntraNxN(0, 32, 0, 1, 2, 18, 1));
        c.push_back(Intra(8, 32, 3, 5, 0));
        c.push_back(IntraNxN(0, 40, 26, 26, 10, 33, 3));
        c.push_back(Intra(8, 40, 3, 1, 2));
        c.push_back(Intra(16, 32, 4, 2, 4));
        c.push_back(Intra(0, 48, 4, 17, 1));
        c.push_back(Intra(16, 48, 4, 30, 0));
        c.push_back(Intra(32, 32, 5, 18, 2));
        TSaoParam& s = p0.ctb[0].sao;
        s = SaoOff();
        s.saoTypeIdx[0] = kSaoTypeBand;
        s.saoBandPosition[0] = 14;
        const int8_t lumaOff[4] = {1, -2, 3, 0}, cbOff[4] = {1, 0, 0, -1}, crOff[4] = {2, 1, -1, -2};
        std::memcpy(s.saoOffset[0], lumaOff, 4);
        s.saoTypeIdx[1] = kSaoTypeEdge1;
        std::memcpy(s.saoOffset[1], cbOff, 4);
        std::memcpy(s.saoOffset[2], crOff, 4);
    }
    // Copying the left CTB's parameters makes the plan match what merge-left makes the decoder
    // apply.
    p0.ctb[1].cus.push_back(Intra(64, 0, 6, 0, 4));
    p0.ctb[1].sao = p0.ctb[0].sao;
    p0.ctb[1].sao.saoMergeLeftFlag = 1;
    // The bottom CTB row is 8 lines high, so each of its CTBs holds eight 8x8 CUs in a row. The
    // intra modes (i * 5) % 35 stay within 0 to 34.
    for (int i = 0; i < 8; ++i) {
        if (i == 3) {
            p0.ctb[2].cus.push_back(IntraNxN(i * 8, 64, 3, 7, 11, 15, 2));
        } else {
            p0.ctb[2].cus.push_back(Intra(i * 8, 64, 3, (i * 5) % 35, i % 5));
        }
        p0.ctb[3].cus.push_back(i % 2 ? IntraNxN(64 + i * 8, 64, 1, 0, 26, 9, 0) : Intra(64 + i * 8, 64, 3, 20 + i, 4));
    }
    p0.ctb[2].sao = p0.ctb[0].sao;
    p0.ctb[2].sao.saoMergeUpFlag = 1;
    {
        TSaoParam& s = p0.ctb[3].sao;
        s = SaoOff();
        // Band position 16 puts flat luma in the first band, so the +3 again gives 131. The Cb
        // bands 0 to 3 and the Cr bands 20 to 23 miss band 16, so chroma stays 128.
        s.saoTypeIdx[0] = kSaoTypeBand;
        s.saoBandPosition[0] = 16;
        const int8_t lumaOff[4] = {3, 1, -1, -3}, cbOff[4] = {1, 1, 1, 1}, crOff[4] = {-1, 0, 2, 3};
        std::memcpy(s.saoOffset[0], lumaOff, 4);
        s.saoTypeIdx[1] = kSaoTypeBand;
        s.saoBandPosition[1] = 0;
        s.saoBandPosition[2] = 20;
        std::memcpy(s.saoOffset[1], cbOff, 4);
        std::memcpy(s.saoOffset[2], crOff, 4);
    }

    // Picture 1: skipped CUs only, one reference.
    PicturePlan& p1 = plans[1];
    p1.intra = false, p1.numRef = 1, p1.sao = false;
    // The only reference is the flat picture 0, so every merge candidate predicts the same flat
    // samples and picture 1 equals picture 0.
    p1.ctb[0].cus.push_back(Skip(0, 0, 6, 0));
    for (int i = 0; i < 4; ++i) p1.ctb[1].cus.push_back(Skip(64 + (i & 1) * 32, (i >> 1) * 32, 5, i + 1));
    for (int i = 0; i < 8; ++i) {
        p1.ctb[2].cus.push_back(Skip(i * 8, 64, 3, i % 5));
        p1.ctb[3].cus.push_back(Skip(64 + i * 8, 64, 3, (i * 3) % 5));
    }
    for (CtbPlan& c : p1.ctb) c.sao = SaoOff();

    // Picture 2: two references, residual, QP deltas.
    PicturePlan& p2 = plans[2];
    p2.intra = false, p2.numRef = 2, p2.sao = false;
    {
        std::vector<CuChoice>& c = p2.ctb[0].cus;
        c.push_back(Skip(0, 0, 4, 2));
        c.push_back(Amvp(16, 0, 4, 1, 5, -3, 1));
        CuChoice intra16 = Intra(0, 16, 4, 1, 4);
        intra16.blocks.push_back({0, 0, levels(16, 12, 8, 20)});
        intra16.blocks.push_back({0, 1, levels(8, 3, 4, 6)});
        intra16.blocks.push_back({0, 2, levels(8, 1, 1, 2)});
        c.push_back(intra16);
        c.push_back(Skip(16, 16, 3, 0));
        CuChoice d1 = Amvp(24, 16, 3, 0, 0, 0, 0);
        d1.blocks.push_back({0, 0, levels(8, 20, 8, 30)});
        c.push_back(d1);
        CuChoice d2 = Merge(16, 24, 3, 1);
        d2.blocks.push_back({0, 1, levels(4, 2, 4, 3), true});
        c.push_back(d2);
        c.push_back(Skip(24, 24, 3, 4));
        c.push_back(Amvp(32, 0, 5, 0, -2, 17, 0));
        c.push_back(Skip(0, 32, 4, 1));
        c.push_back(Amvp(16, 32, 4, 1, 1, 1, 1));
        c.push_back(Skip(0, 48, 4, 0));
        CuChoice h0 = IntraNxN(16, 48, 26, 7, 18, 8, 1);
        h0.blocks.push_back({3, 0, levels(4, 5, 4, 9), true});
        h0.blocks.push_back({0, 1, levels(4, 16, 4, 4)});
        h0.blocks.push_back({0, 2, levels(4, 1, 1, 40)});
        c.push_back(h0);
        c.push_back(Skip(24, 48, 3, 3));
        CuChoice h2 = Amvp(16, 56, 3, 1, -7, 0, 0);
        h2.blocks.push_back({0, 0, levels(8, 64, 8, 3)});
        h2.blocks.push_back({0, 1, levels(4, 4, 2, 60)});
        h2.blocks.push_back({0, 2, levels(4, 9, 4, 5), true});
        c.push_back(h2);
        c.push_back(Skip(24, 56, 3, 0));
        CuChoice q3 = Intra(32, 32, 5, 0, 4);
        q3.blocks.push_back({0, 0, levels(32, 40, 24, 25)});
        q3.blocks.push_back({0, 1, levels(16, 6, 6, 10)});
        c.push_back(q3);
        // A CTB's delta counts only if the CTB codes residual. Starting from 26, the QP becomes 29
        // in CTB 0, 23 in CTB 1 and 25 in CTBs 2 and 3.
        p2.ctb[0].dqp = 3;
    }
    {
        // An MVD of -300 needs the EG1 suffix. The 64x64 CU gets four 32x32 TUs, and TU 3 is the
        // bottom-right one.
        CuChoice big = Amvp(64, 0, 6, 1, -300, 2, 0);
        big.blocks.push_back({0, 0, levels(32, 30, 32, 12)});
        big.blocks.push_back({3, 0, levels(32, 3, 32, 200)});
        big.blocks.push_back({1, 1, levels(16, 9, 16, 7)});
        big.blocks.push_back({2, 2, levels(16, 5, 3, 3)});
        big.blocks.push_back({3, 2, levels(16, 1, 16, 1)});
        p2.ctb[1].cus.push_back(big);
        p2.ctb[1].dqp = -6;
    }
    for (int i = 0; i < 8; ++i) {
        if (i == 0) {  // vertical scan of luma, horizontal of chroma
            CuChoice s = Intra(0, 64, 3, 10, 1);
            s.blocks.push_back({0, 0, levels(8, 10, 8, 12)});
            s.blocks.push_back({0, 1, levels(4, 5, 4, 5)});
            p2.ctb[2].cus.push_back(s);
        } else if (i == 1) {
            CuChoice s = Amvp(8, 64, 3, 0, 3, 0, 1);
            s.blocks.push_back({0, 0, levels(8, 7, 8, 15)});
            s.blocks.push_back({0, 2, levels(4, 2, 4, 2)});
            p2.ctb[2].cus.push_back(s);
        } else if (i == 5) {
            CuChoice s = Merge(40, 64, 3, 2);
            s.blocks.push_back({0, 0, levels(8, 1, 1, 1)});
            p2.ctb[2].cus.push_back(s);
        } else {
            p2.ctb[2].cus.push_back(Skip(i * 8, 64, 3, i % 5));
        }
        if (i == 0) {
            CuChoice s = Amvp(64, 64, 3, 1, 0, -1, 1);
            s.blocks.push_back({0, 1, levels(4, 3, 4, 2)});
            p2.ctb[3].cus.push_back(s);
        } else {
            // The last CU uses merge index 4, the largest, which codes no terminating bin.
            p2.ctb[3].cus.push_back(Skip(64 + i * 8, 64, 3, i == 7 ? 4 : 0));
        }
    }
    p2.ctb[2].dqp = 2;
    p2.ctb[3].dqp = 0;
    for (CtbPlan& c : p2.ctb) c.sao = SaoOff();
    // The split plans continue the same generator, so they change the levels only where they
    // replace blocks.
    if (maxTuDepth >= 2) SplitTransformTrees(p2, rng);
    return plans;
}

// ---- coding ----

struct Planes {
    std::vector<uint8_t> y, u, v;
};

// Codes one picture; returns the slice data.
std::vector<uint8_t> CodePicture(CtbEnv& env, PicturePlan& plan, TFrameInfo& frame, TAddr* addrs) {
    TEncParam& param = env.param;
    // Every setting is assigned again for each picture, since env and param are reused across the
    // three pictures.
    param.eSliceType = plan.intra ? I_SLICE : P_SLICE;
    param.bSao = plan.sao;
    param.bCuQpDelta = 1;
    param.bTransSkipTrial = 1;
    param.pFrameInfo = &frame;
    env.refSizes.aiNumRefIdx[0] = plan.numRef;
    TSaoParam sao[4];
    for (int i = 0; i < 4; ++i) sao[i] = plan.ctb[i].sao;
    // frame.pSaoParam points at this local array, which lives only for this call. Each call sets
    // the pointer again before coding.
    frame.pSaoParam = sao;

    std::vector<uint8_t> out;
    TCabacBsBuf bs;
    // A block of 40000 bytes leaves the writer more than 16383 bytes of room, the margin below
    // which the buffer tests show growth.
    bs.pBufStart = static_cast<uint8_t*>(getMemBlock(40000, param.pMemPool, MEM_ARGS));
    bs.pBufEnd = bs.pBufStart + 40000;
    bs.iBsSize = 0;
    {
        // The writer sits in its own scope, so it is destroyed before its buffer goes back to the
        // pool.
        CCtbSbac writer(&param, env.info, &bs);
        EXPECT_TRUE(writer.isValid());
        // The contexts are initialised for the slice type at QP 26, the same QP the slice header
        // implies.
        writer.GetEngine()->initSlice(plan.intra ? kSliceTypeI : kSliceTypeP, kSliceQp, bs.pBufStart, bs.pBufEnd);
        env.StartPicture();
        // CTBs are coded in raster order. Each one sets its address, builds its CU tree from the
        // choices and sets its QP delta before processCtbSbac.
        for (int i = 0; i < 4; ++i) {
            env.info->pCurAddr = &addrs[i];
            env.BuildCtb(addrs[i].ctbX, addrs[i].ctbY, plan.ctb[i].cus);
            env.info->iDQp = plan.ctb[i].dqp;
            EXPECT_EQ(writer.processCtbSbac(), H265_OK);
        }
        // The flush ends the arithmetic code, and the copy takes every byte from the buffer start
        // up to the writer's position.
        writer.GetEngine()->EncodeFlush();
        EXPECT_FALSE(writer.GetEngine()->isOverflow());
        out.assign(bs.pBufStart, writer.GetEngine()->getOutPtr());
    }
    releaseMemBlock(bs.pBufStart, MEM_ARGS);
    return out;
}

// The decoded picture the decisions imply: flat prediction plus residuals.
void AddResiduals(Planes& pic, const PicturePlan& plan) {
    // The QP carries from CTB to CTB, as the decoder predicts it from the previous quantisation
    // group. A CTB without residual codes no cu_qp_delta and keeps the previous QP.
    int qp = kSliceQp;
    for (const CtbPlan& ctb : plan.ctb) {
        bool coded = false;
        for (const CuChoice& s : ctb.cus) coded = coded || !s.blocks.empty();
        if (coded) qp += ctb.dqp;
        for (const CuChoice& s : ctb.cus) {
            const bool intra = s.kind == kIntra;
            // Intra NxN CUs use 4x4 TUs. Other CUs use their own tuLog2, or else the CU size
            // capped at 32, so a 64x64 CU gives 32x32.
            const int tuLog2 = intra && s.partMode == 3 ? 2 : (s.tuLog2 ? s.tuLog2 : std::min(s.log2, 5));
            for (const LevelBlock& b : s.blocks) {
                // Position of the leaf TU in z-order.
                int tx = 0, ty = 0;
                // The TU index is read as base-4 digits, most significant first. At each level,
                // bit 0 of a digit moves right and bit 1 moves down by half the current size.
                const int depth = s.log2 - tuLog2;
                for (int d = 0; d < depth; ++d) {
                    const int q = (b.tu >> (2 * (depth - 1 - d))) & 3;
                    tx += (q & 1) << (s.log2 - 1 - d);
                    ty += (q >> 1) << (s.log2 - 1 - d);
                }
                int log2 = tuLog2, x = s.x + tx, y = s.y + ty;
                if (b.comp) {
                    // With 4x4 luma TUs the chroma block of an 8x8 group sits
                    // at its first TU.
                    if (tuLog2 > 2) log2 = tuLog2 - 1;
                    // Chroma is 4:2:0, so its blocks are half the luma size at halved coordinates.
                    // Below 8x8 luma TUs, the chroma block stays 4x4 and covers the whole group.
                    x /= 2, y /= 2;
                }
                const int size = 1 << log2;
                // Chroma blocks dequantise at the chroma QP that g_ucChromaScale gives for the
                // luma QP.
                const int bqp = b.comp ? g_ucChromaScale[qp] : qp;
                int shiftOffset = 0, scale = 0;
                H265_GetBaseDeQuantParam(bqp, shiftOffset, scale);
                // The rounding term is half of 1 << shift, so the dequantiser rounds to nearest.
                const int shift = shiftOffset + log2;
                std::vector<int16_t> lv(b.levels), coef(static_cast<size_t>(size) * size), tmp(coef.size());
                H265DeQuantBlock_c(lv.data(), coef.data(), size, scale, 1 << (shift - 1), shift, size);
                std::vector<uint8_t>& plane = b.comp == 0 ? pic.y : b.comp == 1 ? pic.u : pic.v;
                const int stride = b.comp ? kW / 2 : kW;
                uint8_t* dst = plane.data() + static_cast<size_t>(y) * stride + x;
                if (b.transSkip) {
                    // Transform skip: the dequantised values scaled by 2^7 and
                    // brought back by 2^12 with rounding.
                    for (int yy = 0; yy < size; ++yy)
                        for (int xx = 0; xx < size; ++xx) {
                            // A value of 40 gives (5120 + 2048) >> 12 = 1.
                            const int r = (coef[static_cast<size_t>(yy * size + xx)] * 128 + 2048) >> 12;
                            uint8_t& px = dst[yy * stride + xx];
                            // Adding to a uint8_t sample is clipped to 0 to 255, as the decoder
                            // clips.
                            px = static_cast<uint8_t>(std::min(255, std::max(0, px + r)));
                        }
                    continue;
                }
                // Only 4x4 intra luma uses the DST. Chroma and inter 4x4 blocks use the DCT.
                H265IDctFunc f = log2 == 2 ? (intra && b.comp == 0 ? H265_2dIDst4x4_c : H265_2dIDct4x4_c)
                                 : log2 == 3 ? H265_2dIDct8x8_c
                                 : log2 == 4 ? H265_2dIDct16x16_c
                                             : H265_2dIDct32x32_c;
                // The prediction and the output are the same samples, so the residual is added in
                // place.
                f(coef.data(), dst, dst, size, stride, stride, tmp.data());
            }
        }
    }
}

// "" when equal, else the frame, plane and position of the first difference.
std::string FirstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& expect) {
    if (got.size() != expect.size()) return "size " + std::to_string(got.size()) + " != " + std::to_string(expect.size());
    // One 4:2:0 frame is 128 * 72 * 3 / 2 = 13824 bytes, stored as Y, then U, then V, which the
    // plane and position below rely on.
    const size_t frame = kW * kH * 3 / 2;
    for (size_t i = 0; i < expect.size(); ++i) {
        if (got[i] == expect[i]) continue;
        const size_t f = i / frame, o = i % frame;
        const char* plane = o < size_t(kW * kH) ? "Y" : o < size_t(kW * kH * 5 / 4) ? "U" : "V";
        const size_t po = o < size_t(kW * kH) ? o : (o - kW * kH) % (kW * kH / 4);
        const int stride = o < size_t(kW * kH) ? kW : kW / 2;
        char buf[128];
        std::snprintf(buf, sizeof(buf), "frame %zu %s x %zu y %zu: %d, expected %d", f, plane, po % stride,
                      po / stride, got[i], expect[i]);
        return buf;
    }
    return "";
}

}  // namespace

namespace {

// maxTuDepth: transform-tree levels the parameter sets allow (0: TUs of the
// CU size, 32x32 TUs in 64x64 CUs and 4x4 TUs in intra NxN CUs only).
void CheckDecodedPictures(int maxTuDepth) {
    // The global CABAC tables are set up before any engine is created.
    CComCabacEngine::H265_CabacGlobeInit();
    CtbEnv env(kW, kH, maxTuDepth);
    ASSERT_NE(env.info, nullptr);
    std::vector<PicturePlan> plans = MakePlans(maxTuDepth);

    TAddr addrs[4];
    for (int i = 0; i < 4; ++i) {
        // The four CTBs in raster order, with index i at column i % 2 and row i / 2.
        addrs[i] = TAddr{i % 2, i / 2, i, i % 2, i / 2, i == 3 ? 1 : 0};
    }
    TFrameInfo frame;
    std::memset(&frame, 0, sizeof(frame));
    frame.pCtbAddr = addrs;

    // The bit writer draws from its own pool. The writer sits in an inner scope, so it is gone
    // before deleteMemPool runs.
    TMemPool* pool = createMemPool();
    std::vector<uint8_t> stream, expect;
    {
    CBitStreamWriter w(pool);
    ASSERT_EQ(w.AllocBuffer(4096), H265_OK);
    VPS vps;
    SPS sps;
    PPS pps;
    FillParamSets(vps, sps, pps, maxTuDepth);
    ASSERT_NO_FATAL_FAILURE(hevc_stream::appendParamSets(stream, vps, sps, pps, w));

    Planes pic;
    for (int n = 0; n < 3; ++n) {
        PicturePlan& plan = plans[static_cast<size_t>(n)];
        const std::vector<uint8_t> data = CodePicture(env, plan, frame, addrs);
        // The writer is cleared before each header, so the payload holds one slice header followed
        // by that picture's slice data.
        w.Reset();
        WriteSliceHeader(w, plan.intra, n, plan.numRef, plan.sao);
        std::vector<uint8_t> payload(w.getBuffer(), w.getBuffer() + w.getByteLength());
        payload.insert(payload.end(), data.begin(), data.end());
        // NAL type 19 is an IDR picture, and type 1 is a trailing picture.
        hevc_stream::appendNal(stream, plan.intra ? 19 : 1, payload.data(), payload.size());
        if (n == 0) {
            // Picture 0 sets the base every later picture predicts from. Pictures 1 and 2 refer
            // only to flat pictures, so the base stays the same.
            pic.y.assign(kW * kH, 131);  // band offset +3 on the flat 128
            pic.u.assign(kW * kH / 4, 128);
            pic.v.assign(kW * kH / 4, 128);
        }
        // Each picture's residual goes onto a copy, so residuals never carry into the next
        // picture's expected prediction.
        Planes cur = pic;  // flat references predict the flat value
        AddResiduals(cur, plan);
        expect.insert(expect.end(), cur.y.begin(), cur.y.end());
        expect.insert(expect.end(), cur.u.begin(), cur.u.end());
        expect.insert(expect.end(), cur.v.begin(), cur.v.end());
    }
    }
    deleteMemPool(pool);

    const hevc_stream::DecodedStreams d = hevc_stream::decodeWithBoth(stream);
    // Any ffmpeg log output counts as a failure, including warnings about a stream that still
    // decodes.
    EXPECT_EQ(d.ffmpegLog, "");
    EXPECT_EQ(FirstDifference(d.ffmpeg, expect), "") << "ffmpeg";
    EXPECT_EQ(FirstDifference(d.libde265, expect), "") << "libde265\n" << d.libde265Log;
}

}  // namespace

TEST(CtbSyntaxStream, DecodersReconstructTheDecidedPictures) {
    // Both values are run because depth 2 adds split_transform_flag and the split plans.
    for (int depth : {0, 2}) {
        SCOPED_TRACE(testing::Message() << "transform-tree depth " << depth);
        CheckDecodedPictures(depth);
    }
}

// ---- bin-level checks ----

namespace {

// ---- parsers of single syntax structures ----

uint32_t ParseEgk(BinReader& r, int k) {
    // Each leading 1 adds 2^k and raises k by one. A 0 ends the prefix, and k bypass bits follow.
    // With k 1, the bins 1, 0 and then 01 decode to 2 + 1 = 3.
    uint32_t value = 0;
    while (r.Bypass()) {
        value += 1u << k;
        ++k;
    }
    return value + (k ? r.BypassN(k) : 0);
}

std::pair<int, int> ParseMvd(BinReader& r) {
    // Both greater0 flags come first, then both greater1 flags, then the remainder and sign of x,
    // then of y, as the writer emits them.
    const int g0x = r.Bin(CTX_ABS_MVD_GREATER0), g0y = r.Bin(CTX_ABS_MVD_GREATER0);
    const int g1x = g0x ? r.Bin(CTX_ABS_MVD_GREATER1) : 0, g1y = g0y ? r.Bin(CTX_ABS_MVD_GREATER1) : 0;
    int v[2] = {0, 0};
    const int g0[2] = {g0x, g0y}, g1[2] = {g1x, g1y};
    for (int c = 0; c < 2; ++c) {
        if (!g0[c]) continue;
        int a = 1 + g1[c];
        // A greater1 flag means the absolute value is at least 2, so the EG1 value is the absolute
        // value minus 2.
        if (g1[c]) a = static_cast<int>(ParseEgk(r, 1)) + 2;
        v[c] = r.Bypass() ? -a : a;
    }
    return {v[0], v[1]};
}

// Truncated unary with the first `ctxBins` bins at ctx, ctx + 1, ...
int ParseTruncUnary(BinReader& r, int cMax, const int* ctx, int ctxBins) {
    // The bins stop at the first 0 or after cMax ones, so the largest value has no terminating 0.
    int v = 0;
    while (v < cMax && (v < ctxBins ? r.Bin(ctx[v]) : r.Bypass())) ++v;
    return v;
}

int ParseQpDelta(BinReader& r) {
    // Only the first prefix bin uses the first context. Bins 2 to 5 share the second.
    const int ctx[5] = {CTX_CU_QP_DELTA_ABS, CTX_CU_QP_DELTA_ABS + 1, CTX_CU_QP_DELTA_ABS + 1,
                        CTX_CU_QP_DELTA_ABS + 1, CTX_CU_QP_DELTA_ABS + 1};
    int v = ParseTruncUnary(r, 5, ctx, 5);
    // A prefix of 5 adds an EG0 suffix. With an absolute value of 26, the suffix 21 takes 4 ones,
    // a 0 and 4 bits, and with the sign that makes the 10 bypass bins in the test.
    if (v == 5) v += static_cast<int>(ParseEgk(r, 0));
    if (v && r.Bypass()) v = -v;
    return v;
}

// Scan of an n x n grid as (x, y): 0 up-right diagonal, 1 horizontal, 2 vertical.
std::vector<std::pair<int, int>> GridScan(int n, int kind) {
    // The diagonal scan walks each anti-diagonal from bottom-left to top-right. For n = 2 the
    // order is (0,0), (0,1), (1,0), (1,1).
    std::vector<std::pair<int, int>> s;
    if (kind == 1) {
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) s.push_back({x, y});
    } else if (kind == 2) {
        for (int x = 0; x < n; ++x)
            for (int y = 0; y < n; ++y) s.push_back({x, y});
    } else {
        for (int d = 0; d < 2 * n - 1; ++d)
            for (int y = std::min(d, n - 1); y >= 0; --y) {
                const int x = d - y;
                if (x < n) s.push_back({x, y});
            }
    }
    return s;
}

// residual_coding of one block without sign hiding and range extensions.
std::vector<int> ParseResidual(BinReader& r, int log2, int cIdx, int scanIdx, bool tsEnabled, int* tsFlag) {
    const int n = 1 << log2;
    std::vector<int> out(static_cast<size_t>(n) * n, 0);
    *tsFlag = 0;
    // transform_skip_flag is present only for 4x4 blocks, with separate contexts for luma and
    // chroma.
    if (tsEnabled && log2 == 2) *tsFlag = r.Bin(CTX_TRANSFORM_SKIP + (cIdx ? 1 : 0));
    // For luma, the offsets are 0, 3, 6 and 10 and the shifts are 0, 1, 1 and 1 for sizes 4 to 32.
    // Chroma uses offset 15 and a shift of log2 - 2.
    const int ctxOffset = cIdx == 0 ? 3 * (log2 - 2) + ((log2 - 1) >> 2) : 15;
    const int ctxShift = cIdx == 0 ? (log2 + 1) >> 2 : log2 - 2;
    // cMax is 3 for a 4x4 block and 9 for a 32x32 block.
    const int cMax = (log2 << 1) - 1;
    int prefix[2];
    for (int c = 0; c < 2; ++c) {
        const int base = c == 0 ? CTX_LAST_X_PREFIX : CTX_LAST_Y_PREFIX;
        int v = 0;
        while (v < cMax && r.Bin(base + ctxOffset + (v >> ctxShift))) ++v;
        prefix[c] = v;
    }
    int last[2];
    for (int c = 0; c < 2; ++c) {
        last[c] = prefix[c];
        if (prefix[c] > 3) {
            // A prefix of 6 gives 2 suffix bits on a base of 4 * 2 = 8, so the position is 8 to
            // 11.
            const int bits = (prefix[c] >> 1) - 1;
            last[c] = (1 << bits) * (2 + (prefix[c] & 1)) + static_cast<int>(r.BypassN(bits));
        }
    }
    // The vertical scan codes the last position with x and y swapped.
    if (scanIdx == 2) std::swap(last[0], last[1]);
    const int sbN = n >> 2;
    const std::vector<std::pair<int, int>> sbScan = GridScan(sbN, scanIdx), scan4 = GridScan(4, scanIdx);
    // The walk goes backward through the scan until it reaches the last coordinates, which yields
    // the sub-block and the position inside it.
    int lastSubBlock = sbN * sbN - 1, lastScanPos = 16;
    do {
        if (lastScanPos == 0) {
            lastScanPos = 16;
            --lastSubBlock;
        }
        --lastScanPos;
    } while (sbScan[lastSubBlock].first * 4 + scan4[lastScanPos].first != last[0] ||
             sbScan[lastSubBlock].second * 4 + scan4[lastScanPos].second != last[1]);
    std::vector<int> csbf(static_cast<size_t>(sbN) * sbN, 0);
    auto csbfAt = [&](int x, int y) { return x < sbN && y < sbN ? csbf[static_cast<size_t>(y) * sbN + x] : 0; };
    bool anyGreater1Before = false;
    int prevGreater1Ctx = 1, prevGreater1Flag = 0;
    for (int i = lastSubBlock; i >= 0; --i) {
        const int xS = sbScan[i].first, yS = sbScan[i].second;
        bool inferDc = false;
        int coded = 1;
        // coded_sub_block_flag is coded only between the DC sub-block and the last sub-block,
        // which are both taken as coded. inferDc marks that position 0 becomes significant when no
        // flag in the sub-block is 1.
        if (i < lastSubBlock && i > 0) {
            coded = r.Bin(CTX_CODED_SUB_BLOCK + (cIdx ? 2 : 0) + std::min(1, csbfAt(xS + 1, yS) + csbfAt(xS, yS + 1)));
            inferDc = true;
        }
        csbf[static_cast<size_t>(yS) * sbN + xS] = coded;
        int sig[16] = {0};
        // The right neighbour sets bit 0 and the one below sets bit 1. The pattern selects the
        // position rule for the significance context.
        const int prevCsbf = csbfAt(xS + 1, yS) + 2 * csbfAt(xS, yS + 1);
        // In the last sub-block, the scan starts one before the last position, because the last
        // position is significant by definition.
        for (int p = (i == lastSubBlock) ? lastScanPos - 1 : 15; p >= 0; --p) {
            const int xC = xS * 4 + scan4[p].first, yC = yS * 4 + scan4[p].second;
            if (coded && (p > 0 || !inferDc)) {
                int s;
                if (log2 == 2) {
                    static const int kMap[16] = {0, 1, 4, 5, 2, 3, 4, 5, 6, 6, 8, 8, 7, 7, 8, 8};
                    s = kMap[(yC << 2) + xC];
                } else if (xC + yC == 0) {
                    s = 0;
                } else {
                    const int xP = xC & 3, yP = yC & 3;
                    if (prevCsbf == 0) s = (xP + yP == 0) ? 2 : (xP + yP < 3) ? 1 : 0;
                    else if (prevCsbf == 1) s = yP == 0 ? 2 : yP == 1 ? 1 : 0;
                    else if (prevCsbf == 2) s = xP == 0 ? 2 : xP == 1 ? 1 : 0;
                    else s = 2;
                    if (cIdx == 0) {
                        if (xS > 0 || yS > 0) s += 3;
                        // Luma sub-blocks after the first add 3. 8x8 blocks then add 9 for the
                        // diagonal scan or 15 for the others, and larger blocks add 21.
                        s += log2 == 3 ? (scanIdx == 0 ? 9 : 15) : 21;
                    } else {
                        s += log2 == 3 ? 9 : 12;
                    }
                }
                sig[p] = r.Bin((cIdx ? CTX_SIG_COEFF_CHROMA : CTX_SIG_COEFF_LUMA) + s);
                if (sig[p]) inferDc = false;
            } else if (p == 0 && inferDc && coded) {
                sig[p] = 1;
            }
        }
        if (i == lastSubBlock) sig[lastScanPos] = 1;
        std::vector<int> pos;
        for (int p = 15; p >= 0; --p)
            if (sig[p]) pos.push_back(p);
        if (pos.empty()) continue;
        // ctxSet is 0 for the DC sub-block and for chroma, and 2 otherwise. It rises by one when
        // the greater1 context of the previous coded sub-block ended at 0, which happens once a 1
        // has been seen.
        int ctxSet = (i == 0 || cIdx > 0) ? 0 : 2;
        if (anyGreater1Before) {
            int lastCtx = prevGreater1Ctx;
            if (lastCtx > 0) lastCtx = prevGreater1Flag ? 0 : lastCtx + 1;
            if (lastCtx == 0) ++ctxSet;
        }
        std::vector<int> g1(pos.size(), 0), g2(pos.size(), 0);
        int greater1Ctx = 1, firstG1 = -1;
        // A sub-block codes at most 8 greater1 flags, and only the first greater1 of 1 gets a
        // greater2 flag.
        for (size_t k = 0; k < pos.size() && k < 8; ++k) {
            if (k > 0 && greater1Ctx > 0) greater1Ctx = g1[k - 1] ? 0 : greater1Ctx + 1;
            g1[k] = r.Bin(CTX_GREATER1 + (cIdx ? 16 : 0) + ctxSet * 4 + std::min(3, greater1Ctx));
            if (g1[k] && firstG1 < 0) firstG1 = static_cast<int>(k);
            prevGreater1Ctx = greater1Ctx;
            prevGreater1Flag = g1[k];
            anyGreater1Before = true;
        }
        if (firstG1 >= 0) g2[static_cast<size_t>(firstG1)] = r.Bin(CTX_GREATER2 + (cIdx ? 4 : 0) + ctxSet);
        std::vector<int> sign(pos.size());
        // All signs are bypass bins coded before any remainder, since the parser handles no sign
        // hiding.
        for (size_t k = 0; k < pos.size(); ++k) sign[k] = r.Bypass();
        int lastAbs = 0, lastRice = 0, numSig = 0;
        bool firstRemaining = true;
        for (size_t k = 0; k < pos.size(); ++k) {
            const int base = 1 + g1[k] + g2[k];
            int value = base;
            // A remainder is coded only when the flags reach their ceiling. For the first 8
            // coefficients that ceiling is 3 at the first greater1 and 2 otherwise, and after 8 it
            // is 1.
            if (base == ((numSig < 8) ? (static_cast<int>(k) == firstG1 ? 3 : 2) : 1)) {
                // The Rice parameter restarts at 0 in each sub-block. It rises by one whenever the
                // previous absolute value exceeds 3 * 2^rice, up to a limit of 4.
                const int rice = firstRemaining ? 0 : std::min(lastRice + (lastAbs > 3 * (1 << lastRice) ? 1 : 0), 4);
                int ones = 0;
                while (r.Bypass()) ++ones;
                int rem;
                if (ones < 3) {
                    rem = (ones << rice) + static_cast<int>(rice ? r.BypassN(rice) : 0);
                } else {
                    const int bits = ones - 3 + rice;
                    // With rice 0, a prefix of four ones gives 4 plus one suffix bit, so the
                    // remainder is 4 or 5.
                    rem = (((1 << (ones - 3)) + 2) << rice) + static_cast<int>(bits ? r.BypassN(bits) : 0);
                }
                value = base + rem;
                lastAbs = value;
                lastRice = rice;
                firstRemaining = false;
            }
            ++numSig;
            const int xC = xS * 4 + scan4[static_cast<size_t>(pos[k])].first;
            const int yC = yS * 4 + scan4[static_cast<size_t>(pos[k])].second;
            out[static_cast<size_t>(yC) * n + xC] = sign[k] ? -value : value;
        }
    }
    return out;
}

}  // namespace

// Motion vector differences, reference indices, merge indices and QP deltas
// decode to the values written, with the bins of their binarisations.
TEST(CtbSyntaxBins, MotionAndQpElementsRoundTrip) {
    struct Mvd {
        int dx, dy;
        std::vector<int> ctxBins;  // context bins in order
        // -1 marks a count that goes unchecked.
        int bypass;
    };
    const Mvd mvds[] = {
        {0, 0, {0, 0}, 0},                  // the two greater0 bins only
        {-1, 0, {1, 0, 0}, 1},              // greater0 1, greater1 0, sign 1
        {2, -3, {1, 1, 1, 1}, 1 + 1 + 3 + 1},  // EG1 of 0 (2 bins), EG1 of 1 (2 bins), signs
        {300, 0, {1, 0, 1}, -1},
        {-32768, 32767, {1, 1, 1, 1}, -1},
    };
    for (const Mvd& m : mvds) {
        SCOPED_TRACE(m.dx);
        WriterRig rig;
        rig.writer->EncodeMvd(m.dx, m.dy);
        BinReader r = rig.Finish();
        EXPECT_EQ(ParseMvd(r), std::make_pair(m.dx, m.dy));
        std::vector<int> bins;
        for (auto& b : r.ctxBins) bins.push_back(b.second);
        EXPECT_EQ(bins, m.ctxBins);
        if (m.bypass >= 0) {
            EXPECT_EQ(r.bypassBins, m.bypass);
        }
        EXPECT_EQ(r.Terminate(), 1);
    }

    // ref_idx_l0: two context bins, then bypass; no bin after the maximum.
    struct Ref {
        int idx, num, ctxBins, bypass;
    };
    // Index 15 of 16 takes two context ones and 13 bypass ones with no terminating 0. Index 5
    // takes two context ones, three bypass ones and a 0.
    const Ref refs[] = {{0, 2, 1, 0}, {1, 2, 1, 0}, {1, 3, 2, 0}, {2, 3, 2, 0}, {2, 4, 2, 1}, {3, 4, 2, 1},
                        {5, 16, 2, 4}, {15, 16, 2, 13}};
    for (const Ref& c : refs) {
        SCOPED_TRACE(c.idx * 100 + c.num);
        WriterRig rig;
        rig.writer->EncodeRefIdx(c.idx, c.num);
        BinReader r = rig.Finish();
        const int ctx[2] = {CTX_REF_IDX_L0, CTX_REF_IDX_L0 + 1};
        EXPECT_EQ(ParseTruncUnary(r, c.num - 1, ctx, 2), c.idx);
        EXPECT_EQ(static_cast<int>(r.ctxBins.size()), c.ctxBins);
        EXPECT_EQ(r.bypassBins, c.bypass);
        EXPECT_EQ(r.Terminate(), 1);
    }

    // merge_idx: index 4 is four bins without a terminating 0.
    for (int idx = 0; idx <= 4; ++idx) {
        WriterRig rig;
        rig.writer->GetEngine()->EncodeMergeIdx(idx);
        BinReader r = rig.Finish();
        const int ctx[1] = {CTX_MERGE_IDX};
        EXPECT_EQ(ParseTruncUnary(r, 4, ctx, 1), idx);
        // Only the first bin has a context. Index 4 is the largest of the five candidates and
        // codes three bypass ones.
        EXPECT_EQ(r.bypassBins, idx == 0 ? 0 : (idx == 4 ? 3 : idx));
        EXPECT_EQ(r.Terminate(), 1);
    }

    // cu_qp_delta: 5 is five ones and the suffix 0; -2 is 1, 1, 0 and sign 1.
    struct Dqp {
        int v;
        std::vector<int> ctxBins;
        int bypass;
    };
    const Dqp dqps[] = {{0, {0}, 0}, {5, {1, 1, 1, 1, 1}, 2}, {-2, {1, 1, 0}, 1}, {-26, {1, 1, 1, 1, 1}, 10},
                        {25, {1, 1, 1, 1, 1}, 10}, {1, {1, 0}, 1}};
    for (const Dqp& d : dqps) {
        SCOPED_TRACE(d.v);
        WriterRig rig;
        rig.env.info->iDQp = d.v;
        // Clearing the done flag shows that EncodeQpDelta sets it.
        rig.env.info->bDQpDone = false;
        rig.writer->GetEngine()->EncodeQpDelta();
        EXPECT_TRUE(rig.env.info->bDQpDone);
        BinReader r = rig.Finish();
        EXPECT_EQ(ParseQpDelta(r), d.v);
        std::vector<int> bins;
        for (auto& b : r.ctxBins) bins.push_back(b.second);
        EXPECT_EQ(bins, d.ctxBins);
        EXPECT_EQ(r.ctxBins[0].first, CTX_CU_QP_DELTA_ABS);
        for (size_t i = 1; i < r.ctxBins.size(); ++i) EXPECT_EQ(r.ctxBins[i].first, CTX_CU_QP_DELTA_ABS + 1);
        EXPECT_EQ(r.bypassBins, d.bypass);
        EXPECT_EQ(r.Terminate(), 1);
    }
}

// Residual blocks of every size, component and scan decode to the levels
// written: random blocks, dense blocks, large levels and the edge cases.
TEST(CtbSyntaxBins, ResidualBlocksRoundTrip) {
    struct Kind {
        int log2, comp, scan;
    };
    // Blocks larger than 8x8 use only the diagonal scan, so those sizes appear only with scan 0.
    const Kind kinds[] = {{2, 0, 0}, {2, 0, 1}, {2, 0, 2}, {2, 1, 0}, {2, 2, 1}, {2, 1, 2}, {3, 0, 0}, {3, 0, 1},
                          {3, 0, 2}, {3, 1, 0}, {4, 0, 0}, {4, 2, 0}, {5, 0, 0}, {5, 1, 0}};
    std::mt19937 rng(11);
    for (const Kind& k : kinds) {
        const int n = 1 << k.log2;
        std::vector<std::vector<int16_t>> blocks;
        blocks.push_back(RandomLevels(rng, n, 1, 1, 1));  // DC only
        blocks.push_back(RandomLevels(rng, n, 1, n, 3));
        blocks.push_back(RandomLevels(rng, n, std::min(9, n * n), std::min(n, 3), 2));
        blocks.push_back(RandomLevels(rng, n, n * n / 3, n, 40));
        // Levels up to 500 drive the Rice parameter to its limit and force escape codes.
        blocks.push_back(RandomLevels(rng, n, n * n, n, 500));
        std::vector<int16_t> corner(static_cast<size_t>(n) * n, 0);
        // The extreme int16 levels at the DC and last positions exercise the longest escape codes
        // and the largest last position.
        corner[static_cast<size_t>(n) * n - 1] = -32768;
        corner[0] = 32767;
        blocks.push_back(corner);
        for (size_t b = 0; b < blocks.size(); ++b) {
            SCOPED_TRACE(testing::Message() << "log2 " << k.log2 << " comp " << k.comp << " scan " << k.scan
                                            << " block " << b);
            WriterRig rig;
            TTransUnit tu;
            std::memset(&tu, 0, sizeof(tu));
            int count = 0;
            for (int16_t v : blocks[b]) count += v != 0;
            tu.asNumNonZero[k.comp] = static_cast<int16_t>(count);
            // Only block 1 asks for transform skip, and only 4x4 blocks code the flag, which the
            // check below reads.
            tu.abTransSkip[k.comp] = b == 1;
            rig.writer->EncodeCoeffNxN(blocks[b].data(), &tu, k.scan, k.log2, k.comp);
            BinReader r = rig.Finish();
            int ts = -1;
            const std::vector<int> got = ParseResidual(r, k.log2, k.comp, k.scan, true, &ts);
            EXPECT_EQ(got, std::vector<int>(blocks[b].begin(), blocks[b].end()));
            if (k.log2 == 2) {
                EXPECT_EQ(ts, b == 1 ? 1 : 0);
            }
            EXPECT_EQ(r.Terminate(), 1);
        }
    }
}

// A 4x4 block whose only level is the DC codes last position (0, 0) and no
// significance flag; a group of 9 levels codes 8 greater1 flags.
TEST(CtbSyntaxBins, ResidualEdgeCases) {
    {
        WriterRig rig;
        // With the trial off, no transform_skip_flag bin is coded.
        rig.env.param.bTransSkipTrial = 0;
        int16_t block[16] = {3};
        TTransUnit tu;
        std::memset(&tu, 0, sizeof(tu));
        tu.asNumNonZero[0] = 1;
        rig.writer->EncodeCoeffNxN(block, &tu, 0, 2, 0);
        BinReader r = rig.Finish();
        int ts = 0;
        EXPECT_EQ(ParseResidual(r, 2, 0, 0, false, &ts)[0], 3);
        std::vector<std::pair<int, int>> expect = {{CTX_LAST_X_PREFIX, 0}, {CTX_LAST_Y_PREFIX, 0},
                                                   {CTX_GREATER1 + 1, 1}, {CTX_GREATER2, 1}};
        // The DC is the last position, so no significance flag is coded. Level 3 takes greater1 at
        // context 1, then greater2, then a remainder of 0 and the sign in bypass.
        EXPECT_EQ(r.ctxBins, expect);
    }
    {
        WriterRig rig;
        rig.env.param.bTransSkipTrial = 0;
        // After eight greater1 flags of 0, the ninth level of 1 is coded as a remainder of 0 and
        // needs no more flags.
        int16_t block[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
        TTransUnit tu;
        std::memset(&tu, 0, sizeof(tu));
        tu.asNumNonZero[0] = 9;
        rig.writer->EncodeCoeffNxN(block, &tu, 1, 2, 0);  // horizontal: the 9 are the first 9 in scan
        BinReader r = rig.Finish();
        int ts = 0;
        const std::vector<int> got = ParseResidual(r, 2, 0, 1, false, &ts);
        EXPECT_EQ(got, std::vector<int>(block, block + 16));
        int g1 = 0, g2 = 0;
        for (auto& b : r.ctxBins) {
            g1 += b.first >= CTX_GREATER1 && b.first < CTX_GREATER2;
            g2 += b.first >= CTX_GREATER2 && b.first < CTX_SAO_MERGE;
        }
        EXPECT_EQ(g1, 8);
        EXPECT_EQ(g2, 0);
    }
}

// The substream buffer doubles before a CTB when 16383 bytes or fewer are
// left, keeps the bytes written, and the coder continues in the new block.
TEST(CtbSyntaxBuffer, GrowsWhenTheMarginIsShort) {
    struct Case {
        int capacity, written;
        bool grows;
    };
    // 40000 - 23617 leaves 16383 bytes, so the buffer grows, while 16384 bytes leave it as it is.
    // A 16000-byte buffer grows even when empty, and 69900 bytes of room are enough.
    const Case cases[] = {{40000, 40000 - 16383, true}, {40000, 40000 - 16384, false}, {16000, 0, true},
                          {20000, 4000, true}, {70000, 100, false}};
    TMemPool* pool = createMemPool();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity - c.written);
        TCabacBsBuf bs;
        bs.pBufStart = static_cast<uint8_t*>(getMemBlock(static_cast<unsigned>(c.capacity), pool, MEM_ARGS));
        bs.pBufEnd = bs.pBufStart + c.capacity;
        // A pattern that depends on the position shows the old bytes were copied to the same
        // offsets in the new block.
        for (int i = 0; i < c.written; ++i) bs.pBufStart[i] = static_cast<uint8_t>(i * 7);
        uint8_t* pos = bs.pBufStart + c.written;
        uint8_t* oldStart = bs.pBufStart;
        // failed starts true, so the check shows that a successful call clears it.
        bool failed = true;
        testing::internal::CaptureStdout();
        EXPECT_EQ(CheckBsBufReallocOnCtb(&bs, pos, pool, &failed), c.grows);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(failed);
        if (c.grows) {
            EXPECT_NE(bs.pBufStart, oldStart);
            EXPECT_EQ(bs.pBufEnd - bs.pBufStart, 2 * c.capacity);
            EXPECT_EQ(printed, "bs buffer size not enough, realloc " + std::to_string(c.capacity) + "\n");
        } else {
            EXPECT_EQ(bs.pBufStart, oldStart);
            EXPECT_EQ(printed, "");
        }
        EXPECT_EQ(pos, bs.pBufStart + c.written);
        bool same = true;
        for (int i = 0; i < c.written; ++i) same = same && bs.pBufStart[i] == static_cast<uint8_t>(i * 7);
        EXPECT_TRUE(same);
        releaseMemBlock(bs.pBufStart, MEM_ARGS);
    }
    deleteMemPool(pool);

    // Through the writer: bins before and after the move decode as one substream.
    WriterRig rig;
    // The rig's buffer is swapped for 16000 bytes, so the first check must grow it. initSlice
    // points the engine at the new block.
    uint8_t* small = static_cast<uint8_t*>(getMemBlock(16000, rig.env.param.pMemPool, MEM_ARGS));
    releaseMemBlock(rig.bs.pBufStart, MEM_ARGS);
    rig.bs.pBufStart = small;
    rig.bs.pBufEnd = small + 16000;
    rig.writer->GetEngine()->initSlice(kSliceTypeP, 30, rig.bs.pBufStart, rig.bs.pBufEnd);
    for (int i = 0; i < 200; ++i) rig.writer->EncodeMvd(i * 37 - 3000, 5 - i);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(rig.writer->CheckBsBufEnough());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "bs buffer size not enough, realloc 16000\n");
    EXPECT_EQ(rig.bs.pBufEnd - rig.bs.pBufStart, 32000);
    // The MVDs written after the move must follow the earlier ones in the same arithmetic code,
    // which the decode in order below confirms.
    for (int i = 0; i < 200; ++i) rig.writer->EncodeMvd(-i, i * 91);
    BinReader r = rig.Finish();
    for (int i = 0; i < 200; ++i) ASSERT_EQ(ParseMvd(r), std::make_pair(i * 37 - 3000, 5 - i));
    for (int i = 0; i < 200; ++i) ASSERT_EQ(ParseMvd(r), std::make_pair(-i, i * 91));
    EXPECT_EQ(r.Terminate(), 1);
}

// A buffer that cannot grow (a capacity whose double is refused) fails the
// CTB with "bad pointer" before anything is coded, and stays as it was.
TEST(CtbSyntaxBuffer, GrowthFailureFailsTheCtb) {
    // The region is reserved with PROT_NONE and no backing store, so only addresses are used, and
    // doubling it would ask the null pool for 2 GiB.
    const size_t reserve = size_t(1) << 30;  // address space only, never touched
    void* region = mmap(nullptr, reserve, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    uint8_t* start = static_cast<uint8_t*>(region);
    TCabacBsBuf bs = {start, start + reserve, 0};
    uint8_t* pos = bs.pBufEnd - 100;
    bool failed = false;
    testing::internal::CaptureStdout();
    // With 100 bytes left, the buffer must grow. The growth fails, which prints the message and
    // sets failed while leaving the buffer and position as they were.
    EXPECT_FALSE(CheckBsBufReallocOnCtb(&bs, pos, nullptr, &failed));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: bad pointer\n");
    EXPECT_TRUE(failed);
    EXPECT_EQ(bs.pBufStart, start);
    EXPECT_EQ(pos, start + reserve - 100);

    CtbEnv env(64, 64);
    env.param.eSliceType = I_SLICE;
    TAddr addr = {0, 0, 0, 1, 1, 1};
    env.info->pCurAddr = &addr;
    CCtbSbac writer(&env.param, env.info, &bs);
    ASSERT_TRUE(writer.isValid());
    EXPECT_EQ(writer.GetEngine()->getOutPtr(), bs.pBufStart);  // a new writer starts at the buffer
    // Placing the writer 100 bytes before the end makes processCtbSbac try to grow the buffer
    // before it codes anything.
    writer.GetEngine()->WritePos() = bs.pBufEnd - 100;
    testing::internal::CaptureStdout();
    EXPECT_EQ(writer.processCtbSbac(), H265_ERR_BUF_GROW);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: bad pointer\n");
    // The unchanged write position shows no bin of the CTB was written.
    EXPECT_EQ(writer.GetEngine()->getOutPtr(), bs.pBufEnd - 100);
    munmap(region, reserve);
}
