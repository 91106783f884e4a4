// Decoder proof of the intra decision: I pictures of one CTB and of 2x2 CTBs
// (the lower row cut by the picture edge) are decided CTB by CTB, each CTB
// coded by the syntax writer right after its decision, behind a VPS, SPS and
// PPS from the project's writers and a slice header written here, with
// deblocking and SAO off.  ffmpeg and libde265 must both decode the stream
// to exactly the encoder's reconstruction.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ctbMdFixture.h"
#include "encBitStreamWrite.h"
#include "paramSetStream.h"
#include "paramSets.h"

using namespace h265_codec;
using namespace md_test;

namespace {

// Sets up the parameter sets for a w x h picture at the given QP. SAO and deblocking are off
// because the decoders' output must match the encoder's reconstruction, which is never filtered.
void FillParamSets(VPS& v, SPS& s, PPS& p, int w, int h, int qp, bool transSkip) {
    hevc_stream::baseParamSets(v, s, p, w, h, 2, 93);
    s.max_transform_hierarchy_depth_inter = 0;
    s.max_transform_hierarchy_depth_intra = 0;
    s.sample_adaptive_offset_enabled_flag = 0;
    s.strong_intra_smoothing_enabled_flag = 0;
    // The slice header sends a zero slice_qp_delta, so the slice QP is init_qp_minus26 + 26 = qp.
    // For example, qp 27 is stored as 1.
    p.init_qp_minus26 = static_cast<int8_t>(qp - 26);
    p.transform_skip_enabled_flag = transSkip;
    // pps_deblocking_filter_disabled_flag is only sent when the control-present flag is set, so
    // both are needed to turn deblocking off.
    p.deblocking_filter_control_present_flag = 1;
    p.pps_deblocking_filter_disabled_flag = 1;
}

// As the first segment of an IDR picture, the header has no segment address and no picture order
// count. The optional fields after slice_type depend on parameter-set flags, so this layout has to
// match the sets from FillParamSets.
void WriteIdrSliceHeader(CBitStreamWriter& w) {
    w.WriteFlag(1);  // first_slice_segment_in_pic_flag
    w.WriteFlag(0);  // no_output_of_prior_pics_flag
    w.WriteUe(0);    // slice_pic_parameter_set_id
    w.WriteUe(2);    // slice_type I
    w.WriteSe(0);    // slice_qp_delta
    // The alignment bits end the header on a byte boundary, so the rig's slice data can be
    // appended byte by byte.
    w.WriteRbspTrailingBits();
}

// Lays the planes out one after another, Y, then U, then V, which is the order FirstDifference
// assumes.
std::vector<uint8_t> Serialise(const Planes& p) {
    std::vector<uint8_t> v(p.y);
    v.insert(v.end(), p.u.begin(), p.u.end());
    v.insert(v.end(), p.v.begin(), p.v.end());
    return v;
}

// Returns "" when the buffers match; otherwise it names the plane, position and values of the
// first differing sample.
std::string FirstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& expect, int w, int h) {
    if (got.size() != expect.size()) return "size " + std::to_string(got.size()) + " != " + std::to_string(expect.size());
    for (size_t i = 0; i < expect.size(); ++i) {
        if (got[i] == expect[i]) continue;
        const size_t luma = size_t(w) * h;
        const char* plane = i < luma ? "Y" : i < luma * 5 / 4 ? "U" : "V";
        // Chroma planes are a quarter of the luma size. For example, at 64x64, index 5153 is past
        // 5120, so it is in V: (5153 - 4096) % 1024 = 33, which gives x 1, y 1 with stride 32.
        const size_t po = i < luma ? i : (i - luma) % (luma / 4);
        const int stride = i < luma ? w : w / 2;
        return std::string(plane) + " x " + std::to_string(po % size_t(stride)) + " y " +
               std::to_string(po / size_t(stride)) + ": " + std::to_string(got[i]) + ", expected " +
               std::to_string(expect[i]);
    }
    return "";
}

struct StreamCase {
    const char* name;
    int w, h;
    int content;  // 0 edges, 1 noise, 2 gradient
    int qp;
    bool nxn, transSkip, fastCu;
};

class IntraStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(IntraStream, DecodersReproduceTheReconstruction) {
    const StreamCase& sc = GetParam();
    RigOptions opt;
    opt.qp = sc.qp, opt.nxn = sc.nxn, opt.transSkip = sc.transSkip, opt.fastCu = sc.fastCu;
    MdRig rig(sc.w, sc.h, opt);
    // Starts the QP prediction at the slice QP that the headers signal.
    rig.prevQp = sc.qp;
    // Each CTB's syntax is written right after its decision, so FinishSlice returns the slice
    // data.
    rig.codeSyntax = true;
    const Planes src = sc.content == 0 ? MakeEdges(sc.w, sc.h) : sc.content == 1 ? MakeNoise(sc.w, sc.h, 99, 30, 220)
                                                                                 : MakeGradient(sc.w, sc.h);
    rig.SetSource(src);
    rig.CodePicture();
    const std::vector<uint8_t> data = rig.FinishSlice();
    const Planes rec = rig.Reconstruction();
    int nxn = 0, ts = 0;
    // Counts NxN CUs (partMode 3) and transform-skipped blocks, so that a case which enables these
    // tools really exercises them in the stream.
    for (const CuRecord& cu : rig.cus) {
        nxn += cu.partMode == 3;
        for (const TbRecord& b : cu.blocks) ts += b.transSkip;
    }
    if (sc.nxn) {
        EXPECT_GT(nxn, 0) << "the stream should carry NxN CUs";
    }
    if (sc.transSkip) {
        EXPECT_GT(ts, 0) << "the stream should carry transform-skipped blocks";
    }

    std::vector<uint8_t> stream;
    TMemPool* pool = createMemPool();
    {
        CBitStreamWriter w(pool);
        ASSERT_EQ(w.AllocBuffer(4096), H265_OK);
        VPS vps;
        SPS sps;
        PPS pps;
        FillParamSets(vps, sps, pps, sc.w, sc.h, sc.qp, sc.transSkip);
        ASSERT_NO_FATAL_FAILURE(hevc_stream::appendParamSets(stream, vps, sps, pps, w));
        // Reuses the writer's buffer for the slice header once the parameter sets have been
        // appended.
        w.Reset();
        WriteIdrSliceHeader(w);
        std::vector<uint8_t> payload(w.getBuffer(), w.getBuffer() + w.getByteLength());
        payload.insert(payload.end(), data.begin(), data.end());
        // NAL type 19 is an IDR picture; its payload is the slice header followed by the CTB data.
        hevc_stream::appendNal(stream, 19, payload.data(), payload.size());
    }
    // The pool is freed only after the inner block has destroyed the writer that uses it.
    deleteMemPool(pool);

    const std::vector<uint8_t> expect = Serialise(rec);
    const hevc_stream::DecodedStreams d = hevc_stream::decodeWithBoth(stream);
    // Any message in ffmpeg's log fails the case, even when the samples match.
    EXPECT_EQ(d.ffmpegLog, "");
    EXPECT_EQ(FirstDifference(d.ffmpeg, expect, sc.w, sc.h), "") << "ffmpeg";
    EXPECT_EQ(FirstDifference(d.libde265, expect, sc.w, sc.h), "") << "libde265\n" << d.libde265Log;
}

// Heights 120 and 104 cut the lower CTB row at the picture edge. Width 72 leaves a last CTB column
// only 8 samples wide. Each case's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(Pictures, IntraStream,
                         ::testing::Values(StreamCase{"one_ctb_edges", 64, 64, 0, 27, true, true, true},
                                           StreamCase{"two_by_two_edges", 128, 120, 0, 22, true, true, false},
                                           StreamCase{"two_by_two_noise", 128, 104, 1, 32, true, true, true},
                                           StreamCase{"two_by_two_gradient_plain", 128, 128, 2, 30, false, false, true},
                                           StreamCase{"narrow_last_column", 72, 136, 0, 30, true, true, true}),
                         [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

}  // namespace
