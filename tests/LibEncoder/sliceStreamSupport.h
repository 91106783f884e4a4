// Test support for the slice header and NAL output tests: an encoder
// parameter block with parameter-set records of a chosen geometry, its frame
// info and NAL output, and the header tracers of ffmpeg and libde265.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "frameInfo.h"
#include "memAlloc.h"
#include "nalOutput.h"
#include "paramSetStream.h"
#include "paramSets.h"
#include "sliceHeader.h"

namespace slice_test {

using namespace h265_codec;

using hevc_stream::FieldList;

// What the parameter sets of a stream look like.
struct StreamShape {
    int width = 64, height = 64;  // coded size, multiple of 8
    bool wpp = false;
    bool sao = false;
    bool cuQpDelta = false;
    bool deblockControl = true;
    bool deblockOverride = true;
    bool deblockDisabled = false;
    int8_t beta = 0, tc = 0;      // PPS offsets divided by 2
    int8_t initQpMinus26 = 0;
    int numSpsSets = 1;           // SPS reference picture sets (one negative delta each)
    int qp = 26;
    int threads = 1;
};

// Shapes built step by step: shape(w, h) with the defaults, then changes.
inline StreamShape shape(int w, int h) {
    StreamShape s;
    s.width = w;
    s.height = h;
    return s;
}

inline StreamShape withSao(StreamShape s) { return s.sao = true, s; }
inline StreamShape withWpp(StreamShape s) { return s.wpp = true, s; }
inline StreamShape withQp(StreamShape s, int qp, int8_t initQpMinus26) { return s.qp = qp, s.initQpMinus26 = initQpMinus26, s; }
inline StreamShape withCuQpDelta(StreamShape s) { return s.cuQpDelta = true, s; }
inline StreamShape withDeblock(StreamShape s, bool control, bool override, bool disabled, int8_t beta, int8_t tc) {
    s.deblockControl = control;
    s.deblockOverride = override;
    s.deblockDisabled = disabled;
    s.beta = beta;
    s.tc = tc;
    return s;
}
inline StreamShape withSpsSets(StreamShape s, int n) { return s.numSpsSets = n, s; }

// A parameter block of one encoder with its own memory pool, parameter-set
// records, frame info, slice header and NAL output.
class EncoderStub {
public:
    explicit EncoderStub(const StreamShape& s) : shape(s) {
        std::memset(&param, 0, sizeof(param));
        pool = createMemPool();
        param.pMemPool = pool;
        param.iPicWidth = s.width;
        param.iPicHeight = s.height;
        param.iPicWidthbyCtb = (s.width + 63) / 64;
        param.iPicHeightbyCtb = (s.height + 63) / 64;
        param.iNumCtbInPic = param.iPicWidthbyCtb * param.iPicHeightbyCtb;
        param.bWppEnable = s.wpp;
        param.bSao = s.sao;
        param.bCuQpDelta = s.cuQpDelta;
        param.iQp = s.qp;
        param.iThreadNum = s.threads;
        param.iNonRefTemporalLayer = 2;

        hevc_stream::baseParamSets(vps, sps, pps, s.width, s.height, 6, 120);
        sps.sample_adaptive_offset_enabled_flag = s.sao;
        spsSets.resize(static_cast<size_t>(s.numSpsSets > 0 ? s.numSpsSets : 1));
        std::memset(spsSets.data(), 0, spsSets.size() * sizeof(ShortTermRefPicSet));
        for (auto& set : spsSets) {
            set.num_negative_pics = 1;
            set.num_delta_pocs = 1;
            set.delta_poc[0] = -1;
            set.used_by_curr_pic[0] = 1;
        }
        sps.num_short_term_ref_pic_sets = static_cast<uint8_t>(s.numSpsSets);
        sps.st_ref_pic_set = spsSets.data();

        pps.init_qp_minus26 = s.initQpMinus26;
        pps.cu_qp_delta_enabled_flag = s.cuQpDelta;
        pps.entropy_coding_sync_enabled_flag = s.wpp;
        pps.pps_loop_filter_across_slices_enabled_flag = 1;
        pps.deblocking_filter_control_present_flag = s.deblockControl;
        pps.deblocking_filter_override_enabled_flag = s.deblockControl && s.deblockOverride;
        pps.pps_deblocking_filter_disabled_flag = s.deblockControl && s.deblockDisabled;
        pps.pps_beta_offset_div2 = s.beta;
        pps.pps_tc_offset_div2 = s.tc;

        param.pVps[0] = &vps;
        param.pSps = &sps;
        param.pPps = &pps;
    }

    ~EncoderStub() {
        delete out;
        destroy_slice_segment_header(param.pSliceHeader);
        destroyFrameInfo(param.pFrameInfo);
        deleteMemPool(pool);
    }

    // Frame info, slice header and NAL output; false when one fails.
    bool build() {
        if (!createFrameInfo(&param)) return false;
        param.pSliceHeader = create_enc_slice_segment_header(&param);
        if (!param.pSliceHeader) return false;
        out = new CH265_Output_bs(&param);
        return out->init() == H265_OK;
    }

    // Puts `bytes` into substream i.
    void setSubstream(int i, const std::vector<uint8_t>& bytes) {
        TCabacBsBuf& b = param.pFrameInfo->pSubstreamBuf[i];
        ASSERT_LE(static_cast<int64_t>(bytes.size()), b.pBufEnd - b.pBufStart);
        if (!bytes.empty()) std::memcpy(b.pBufStart, bytes.data(), bytes.size());
        b.iBsSize = static_cast<int32_t>(bytes.size());
    }

    StreamShape shape;
    TMemPool* pool;
    TEncParam param;
    VPS vps;
    SPS sps;
    PPS pps;
    std::vector<ShortTermRefPicSet> spsSets;
    CH265_Output_bs* out = nullptr;
};

inline void appendRecords(std::vector<uint8_t>& stream, const ZU265Nal* nals, int n) {
    for (int i = 0; i < n; ++i) stream.insert(stream.end(), nals[i].pPayload, nals[i].pPayload + nals[i].iSize);
}

// ffmpeg's header tracer with pictures before the first key picture traced
// too: (element, value) in stream order, one list per NAL unit.
inline std::vector<FieldList> traceHeaders(const std::vector<uint8_t>& stream, std::string& log) {
    return hevc_stream::traceHeaders(stream, log, true);
}

using hevc_stream::dumpHeaders;

}  // namespace slice_test
