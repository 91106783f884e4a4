// End-to-end check of the CABAC coder, the context initial values and the
// parameter-set and reference-picture-set writers with real decoders.  A small
// coder written here produces an I picture and a P picture whose coding units
// use cu_transquant_bypass, or at QP 4 transform-skipped 4x4 residuals: either
// way the decoded residuals are the coded levels themselves.
// Each transform block keeps zero residual in its last row and column and
// intra prediction is constrained to intra neighbours, so every intra
// prediction sees only the value 128 and predicts 128 whatever its mode.
// Inter coding units of the P picture use zero motion (every merge and AMVP
// candidate is then zero), except the picture's last coding unit, which moves
// by a coded whole-sample vector.  The decoded pictures are thus known without
// a predictor.  Random split flags, partitions, intra modes (through the
// most-probable-mode lists), chroma modes, skip/merge/AMVP units with
// reference indices into a list that repeats the I picture, transform
// trees, cbf flags, residual blocks of every size and scan, SAO parameters,
// cu_qp_delta and wavefront substreams exercise the context initial values of
// I and P slices at several QPs; ffmpeg and libde265 must both decode the
// pictures bit for bit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "EncCabac.h"
#include "paramSetStream.h"
#include "paramSets.h"

using namespace h265_codec;

namespace {

const int kCtxTransquantBypass = 9;  // an index the encoder leaves unused

struct StreamConfig {
    const char* name;
    int width, height;
    int log2Ctb;
    int log2MaxTb;
    int maxTrDepthIntra;
    bool sao;
    bool cuQpDelta;
    int diffCuQpDeltaDepth;
    bool wpp;
    int qp;
    uint32_t seed;
    bool pPicture;  // a P picture follows the I picture
    // Some coding units without bypass: at QP 4 a transform-skipped 4x4
    // block reconstructs its levels exactly, so those units code only 4x4
    // residuals with transform_skip_flag (no SAO or QP changes then).
    bool transformSkipUnits;
    // Active references of the P picture; the list repeats the I picture, so
    // every ref_idx_l0 predicts from the same samples.
    int refs;
};

const StreamConfig kStreams[] = {
    // name                  w    h  ctb maxTb depth  sao   cuqp  dqd  wpp   qp  seed  P     tskip refs
    {"ctb16 qp22",          72,  40,  4,  4,    1,  false, false, 0, false, 22, 1,  false,  false, 1},
    {"ctb32 qp37 sao",      96,  64,  5,  5,    2,  true,  false, 0, false, 37, 2,  true,   false, 3},
    {"ctb64 qp0 cuqp",     136,  72,  6,  5,    0,  true,  true,  1, false, 0,  3,  true,   false, 1},
    {"ctb16 qp51 wpp",      64,  48,  4,  3,    2,  true,  true,  0, true,  51, 4,  true,   false, 2},
    {"ctb32 qp30 wpp",     104,  96,  5,  4,    1,  false, true,  2, true,  30, 5,  true,   false, 3},
    {"ctb64 qp12 wpp",     200, 136,  6,  5,    3,  true,  false, 0, true,  12, 6,  true,   false, 3},
    {"ctb16 one column",    16,  64,  4,  4,    1,  true,  true,  0, true,  26, 7,  true,   false, 1},
    {"ctb32 qp45",         128, 128,  5,  5,    3,  false, false, 0, false, 45, 8,  true,   false, 4},
    {"ctb16 qp4 tskip",     96,  80,  4,  4,    2,  false, false, 0, true,  4,  9,  true,   true,  3},
    {"ctb64 deep",         256, 128,  6,  5,    3,  false, false, 0, true,  33, 11, true,   false, 2},
    {"ctb32 qp4 tskip",     64,  64,  5,  5,    3,  false, false, 0, false, 4,  10, true,   true,  1},
};

struct Planes {
    int width = 0, height = 0;
    std::vector<uint8_t> y, cb, cr;
    void init(int w, int h) {
        width = w;
        height = h;
        y.assign(static_cast<size_t>(w) * h, 128);
        cb.assign(static_cast<size_t>(w / 2) * (h / 2), 128);
        cr.assign(static_cast<size_t>(w / 2) * (h / 2), 128);
    }
    std::vector<uint8_t> i420() const {
        std::vector<uint8_t> out(y);
        out.insert(out.end(), cb.begin(), cb.end());
        out.insert(out.end(), cr.begin(), cr.end());
        return out;
    }
};

// Coefficient scans: up-right diagonal, horizontal, vertical; (x, y) pairs.
std::vector<std::pair<int, int>> scanOrder(int size, int scanIdx) {
    std::vector<std::pair<int, int>> s;
    if (scanIdx == 1) {
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) s.push_back({x, y});
        }
    } else if (scanIdx == 2) {
        for (int x = 0; x < size; ++x) {
            for (int y = 0; y < size; ++y) s.push_back({x, y});
        }
    } else {
        int x = 0, y = 0;
        while (static_cast<int>(s.size()) < size * size) {
            while (y >= 0) {
                if (x < size && y < size) s.push_back({x, y});
                --y;
                ++x;
            }
            y = x;
            x = 0;
        }
    }
    return s;
}

int scanIdxOfMode(int mode) {
    if (mode >= 6 && mode <= 14) return 2;
    if (mode >= 22 && mode <= 30) return 1;
    return 0;
}

class MiniBypassCoder {
public:
    MiniBypassCoder(const StreamConfig& c) : m_c(c), m_rng(c.seed) {
        m_ctbW = (c.width + (1 << c.log2Ctb) - 1) >> c.log2Ctb;
        m_ctbH = (c.height + (1 << c.log2Ctb) - 1) >> c.log2Ctb;
    }

    // The whole byte stream: VPS, SPS, PPS, the IDR slice and, when asked,
    // the P slice.
    std::vector<uint8_t> encode(TMemPool* pool) {
        CBitStreamWriter w(pool);
        EXPECT_EQ(w.AllocBuffer(4000), H265_OK);
        std::vector<uint8_t> stream;
        VPS vps;
        SPS sps;
        PPS pps;
        fillParamSets(vps, sps, pps);
        EXPECT_NO_FATAL_FAILURE(hevc_stream::appendParamSets(stream, vps, sps, pps, w));

        for (int pic = 0; pic < (m_c.pPicture ? 2 : 1); ++pic) {
            m_isP = pic == 1;
            if (m_isP) m_ref = m_expect;
            m_expect.init(m_c.width, m_c.height);
            const size_t units = static_cast<size_t>(m_c.width / 4) * (m_c.height / 4);
            m_depth.assign(units, 0);
            m_mode.assign(units, 1);
            m_skip.assign(units, 0);
            const std::vector<std::vector<uint8_t>> substreams = codeSliceData();
            w.Reset();
            writeSliceHeader(w, substreams);
            EXPECT_FALSE(w.isOverflow());
            std::vector<uint8_t> payload(w.getBuffer(), w.getBuffer() + w.getByteLength());
            for (const auto& s : substreams) payload.insert(payload.end(), s.begin(), s.end());
            hevc_stream::appendNal(stream, m_isP ? 1 : 19, payload.data(), payload.size());
            const std::vector<uint8_t> planes = m_expect.i420();
            m_expected.insert(m_expected.end(), planes.begin(), planes.end());
        }
        return stream;
    }

    // The decoded pictures in output order, I420.
    const std::vector<uint8_t>& expected() const { return m_expected; }

private:
    void fillParamSets(VPS& v, SPS& s, PPS& p) const {
        hevc_stream::baseParamSets(v, s, p, m_c.width, m_c.height, 2, 93);
        s.log2_max_luma_coding_block_size = static_cast<uint16_t>(m_c.log2Ctb);
        s.log2_max_luma_transform_block_size = static_cast<uint16_t>(m_c.log2MaxTb);
        s.max_transform_hierarchy_depth_intra = static_cast<uint8_t>(m_c.maxTrDepthIntra);
        s.max_transform_hierarchy_depth_inter = static_cast<uint8_t>(m_c.maxTrDepthIntra);
        s.sample_adaptive_offset_enabled_flag = m_c.sao;
        s.strong_intra_smoothing_enabled_flag = 1;
        p.init_qp_minus26 = static_cast<int8_t>(m_c.qp - 26);
        p.cu_qp_delta_enabled_flag = m_c.cuQpDelta;
        p.diff_cu_qp_delta_depth = static_cast<uint8_t>(m_c.diffCuQpDeltaDepth);
        p.transquant_bypass_enabled_flag = 1;
        p.constrained_intra_pred_flag = m_c.pPicture;
        p.transform_skip_enabled_flag = 1;
        p.entropy_coding_sync_enabled_flag = m_c.wpp;
        p.deblocking_filter_control_present_flag = 1;
        p.pps_deblocking_filter_disabled_flag = 1;
    }

    void writeSliceHeader(CBitStreamWriter& w, const std::vector<std::vector<uint8_t>>& substreams) const {
        w.WriteFlag(1);                // first_slice_segment_in_pic_flag
        if (!m_isP) w.WriteFlag(0);    // no_output_of_prior_pics_flag
        w.WriteUe(0);                  // slice_pic_parameter_set_id
        w.WriteUe(m_isP ? 1 : 2);      // slice_type
        if (m_isP) {
            w.WriteBits(1, 8);  // slice_pic_order_cnt_lsb
            w.WriteFlag(0);     // short_term_ref_pic_set_sps_flag: the set follows
            ShortTermRefPicSet rps;
            std::memset(&rps, 0, sizeof(rps));
            rps.num_negative_pics = 1;
            rps.num_delta_pocs = 1;
            rps.delta_poc[0] = -1;
            rps.used_by_curr_pic[0] = 1;
            EXPECT_EQ(Write_short_term_ref_pic_set(&rps, false, true, &w), H265_OK);
        }
        if (m_c.sao) {
            w.WriteFlag(1);  // slice_sao_luma_flag
            w.WriteFlag(1);  // slice_sao_chroma_flag
        }
        if (m_isP) {
            w.WriteFlag(1);  // num_ref_idx_active_override_flag
            w.WriteUe(static_cast<uint32_t>(m_c.refs - 1));
            w.WriteUe(0);    // five_minus_max_num_merge_cand
        }
        w.WriteSe(0);  // slice_qp_delta: the slice QP is init_qp
        if (m_c.wpp) {
            // Entry points count the escaped bytes of each substream; every
            // substream ends in a non-zero byte, so it escapes on its own.
            std::vector<uint32_t> sizes;
            for (size_t i = 0; i + 1 < substreams.size(); ++i) {
                std::vector<uint8_t> escaped;
                hevc_stream::appendEscaped(escaped, substreams[i].data(), substreams[i].size());
                sizes.push_back(static_cast<uint32_t>(escaped.size()));
            }
            w.WriteUe(static_cast<uint32_t>(sizes.size()));
            if (!sizes.empty()) {
                uint32_t maxSize = *std::max_element(sizes.begin(), sizes.end());
                int bits = 1;
                while ((maxSize - 1) >> bits) ++bits;
                w.WriteUe(static_cast<uint32_t>(bits - 1));  // offset_len_minus1
                for (uint32_t s : sizes) w.WriteBits(s - 1, static_cast<uint32_t>(bits));
            }
        }
        w.WriteRbspTrailingBits();  // byte_alignment(): a 1 and zeros
    }

    // ---- slice data ----

    std::vector<std::vector<uint8_t>> codeSliceData() {
        std::vector<std::vector<uint8_t>> substreams;
        std::vector<uint8_t> buf(1 << 20);
        uint8_t wppCtx[kNumCabacContexts];
        bool haveWppCtx = false;
        for (int ry = 0; ry < m_ctbH; ++ry) {
            for (int rx = 0; rx < m_ctbW; ++rx) {
                const bool rowStart = rx == 0;
                if (rowStart && (ry == 0 || m_c.wpp)) {
                    if (m_c.wpp && haveWppCtx) {
                        m_cabac.initSliceWPP(wppCtx, buf.data(), buf.data() + buf.size());
                    } else {
                        startSlice(buf);
                    }
                    haveWppCtx = false;
                }
                if (m_c.sao) codeSao(rx, ry);
                codeQuadtree(rx << m_c.log2Ctb, ry << m_c.log2Ctb, m_c.log2Ctb, 0);
                if (m_c.wpp && rx == 1) {
                    m_cabac.saveContext(wppCtx);  // after the second CTB of the row
                    haveWppCtx = true;
                }
                const bool last = rx == m_ctbW - 1 && ry == m_ctbH - 1;
                m_cabac.EncodeTerminatingBit(last ? 1 : 0);  // end_of_slice_segment_flag
                if (!last && m_c.wpp && rx == m_ctbW - 1) {
                    m_cabac.EncodeTerminatingBit(1);  // end_of_subset_one_bit
                }
                if (last || (m_c.wpp && rx == m_ctbW - 1)) {
                    m_cabac.EncodeFlush();
                    EXPECT_FALSE(m_cabac.isOverflow());
                    substreams.emplace_back(m_cabac.getBufStart(), m_cabac.getOutPtr());
                }
            }
        }
        return substreams;
    }

    void startSlice(std::vector<uint8_t>& buf) {
        m_cabac.initSlice(m_isP ? kSliceTypeP : kSliceTypeI, m_c.qp, buf.data(), buf.data() + buf.size());
        // cu_transquant_bypass_flag has initValue 154 in every slice type.
        uint8_t ctx[kNumCabacContexts];
        m_cabac.saveContext(ctx);
        ctx[kCtxTransquantBypass] = CabacInitState(154, m_c.qp);
        m_cabac.loadContext(ctx);
    }

    uint32_t bit() { return m_rng() & 1; }
    int randInt(int lo, int hi) { return lo + static_cast<int>(m_rng() % static_cast<uint32_t>(hi - lo + 1)); }

    void codeSao(int rx, int ry) {
        bool merged = false;
        if (rx > 0) {
            merged = bit();
            m_cabac.EncodeBin(CTX_SAO_MERGE, merged);
        }
        if (ry > 0 && !merged) {
            merged = bit();
            m_cabac.EncodeBin(CTX_SAO_MERGE, merged);
        }
        if (merged) return;
        int type = 0;
        for (int cIdx = 0; cIdx < 3; ++cIdx) {
            if (cIdx < 2) {
                type = randInt(0, 2);  // off, band, edge
                m_cabac.EncodeBin(CTX_SAO_TYPE_IDX, type != 0);
                if (type) m_cabac.EncodeBinBypass(type == 2 ? 0xFFFFFFFFu : 0u);
            }
            if (!type) continue;
            int offsets[4];
            for (int i = 0; i < 4; ++i) {
                // ffmpeg applies chroma SAO to bypass coding units (libde265
                // leaves them alone, as it should), so chroma offsets stay 0:
                // SAO then changes nothing whatever a decoder does.
                offsets[i] = cIdx == 0 ? randInt(0, 7) : 0;
                for (int k = 0; k < offsets[i]; ++k) m_cabac.EncodeBinBypass(0xFFFFFFFFu);
                if (offsets[i] < 7) m_cabac.EncodeBinBypass(0);
            }
            if (type == 1) {
                for (int i = 0; i < 4; ++i) {
                    if (offsets[i]) m_cabac.EncodeBinBypass(0u - bit());
                }
                m_cabac.EncodeBinsBypass(static_cast<uint32_t>(randInt(0, 31)), 5);
            } else if (cIdx < 2) {
                m_cabac.EncodeBinsBypass_lt8(static_cast<uint32_t>(randInt(0, 3)), 2);
            }
        }
    }

    int& depthAt(int x, int y) { return m_depth[static_cast<size_t>(y / 4) * (m_c.width / 4) + x / 4]; }
    int& modeAt(int x, int y) { return m_mode[static_cast<size_t>(y / 4) * (m_c.width / 4) + x / 4]; }
    int& skipAt(int x, int y) { return m_skip[static_cast<size_t>(y / 4) * (m_c.width / 4) + x / 4]; }

    // Prediction of a coding unit into the expected planes: 128 for intra,
    // the reference moved by (dx, dy) luma samples for inter (even values, so
    // chroma moves by whole samples too; positions outside are clamped).
    void predict(int x0, int y0, int size, bool inter, int dx, int dy) {
        for (int c = 0; c < 3; ++c) {
            const int sh = c ? 1 : 0, w = m_c.width >> sh, h = m_c.height >> sh, n = size >> sh;
            std::vector<uint8_t>& dst = c == 0 ? m_expect.y : c == 1 ? m_expect.cb : m_expect.cr;
            const std::vector<uint8_t>& ref = c == 0 ? m_ref.y : c == 1 ? m_ref.cb : m_ref.cr;
            for (int y = (y0 >> sh); y < (y0 >> sh) + n; ++y) {
                for (int x = (x0 >> sh); x < (x0 >> sh) + n; ++x) {
                    const int rx = std::min(std::max(x + (dx >> sh), 0), w - 1);
                    const int ry = std::min(std::max(y + (dy >> sh), 0), h - 1);
                    dst[static_cast<size_t>(y) * w + x] = inter ? ref[static_cast<size_t>(ry) * w + rx] : 128;
                }
            }
        }
    }

    void codeQuadtree(int x0, int y0, int log2, int depth) {
        const int size = 1 << log2;
        bool split;
        if (x0 + size <= m_c.width && y0 + size <= m_c.height && log2 > 3) {
            split = (m_rng() % 4) < static_cast<uint32_t>(log2 >= 5 ? 3 : 2);
            const int ctxInc = (x0 > 0 && depthAt(x0 - 1, y0) > depth) + (y0 > 0 && depthAt(x0, y0 - 1) > depth);
            m_cabac.EncodeBin(CTX_SPLIT_CU_FLAG + ctxInc, split);
        } else {
            split = log2 > 3;
        }
        if (m_c.cuQpDelta && log2 >= m_c.log2Ctb - m_c.diffCuQpDeltaDepth) m_qpDeltaCoded = false;
        if (split) {
            const int half = size / 2;
            for (int i = 0; i < 4; ++i) {
                const int x1 = x0 + (i & 1) * half, y1 = y0 + (i >> 1) * half;
                if (x1 < m_c.width && y1 < m_c.height) codeQuadtree(x1, y1, log2 - 1, depth + 1);
            }
            return;
        }
        for (int y = y0; y < y0 + size; y += 4) {
            for (int x = x0; x < x0 + size; x += 4) depthAt(x, y) = depth;
        }
        codeCodingUnit(x0, y0, log2);
    }

    // Most probable modes of the prediction block at (x, y).
    void mpmList(int x, int y, int list[3]) {
        const int a = x > 0 ? modeAt(x - 1, y) : 1;
        // The block above counts only inside the same CTB row.
        const int b = (y > 0 && ((y - 1) >> m_c.log2Ctb) == (y >> m_c.log2Ctb)) ? modeAt(x, y - 1) : 1;
        if (a == b) {
            if (a < 2) {
                list[0] = 0;
                list[1] = 1;
                list[2] = 26;
            } else {
                list[0] = a;
                list[1] = 2 + ((a + 29) % 32);
                list[2] = 2 + ((a - 2 + 1) % 32);
            }
        } else {
            list[0] = a;
            list[1] = b;
            list[2] = (a != 0 && b != 0) ? 0 : (a != 1 && b != 1) ? 1 : 26;
        }
    }

    void codeCodingUnit(int x0, int y0, int log2) {
        const int size = 1 << log2;
        m_bypass = !m_c.transformSkipUnits || bit();
        m_cabac.EncodeBin(kCtxTransquantBypass, m_bypass);
        if (m_isP) {
            // 0 intra, 1 skip, 2 merge, 3 AMVP; the last unit always AMVP.
            // Units without bypass are intra or skip (no transformed residual).
            const bool last = x0 + size >= m_c.width && y0 + size >= m_c.height;
            const int kind = last ? 3 : randInt(0, m_bypass ? 3 : 1);
            const int ctxInc = (x0 > 0 && skipAt(x0 - 1, y0)) + (y0 > 0 && skipAt(x0, y0 - 1));
            m_cabac.EncodeBin(CTX_CU_SKIP_FLAG + ctxInc, kind == 1);
            for (int y = y0; y < y0 + size; y += 4) {
                for (int x = x0; x < x0 + size; x += 4) skipAt(x, y) = kind == 1;
            }
            if (kind != 0) {
                codeInterUnit(x0, y0, log2, kind, last);
                return;
            }
            m_cabac.EncodeBin(CTX_PRED_MODE_FLAG, 1);
        }
        predict(x0, y0, size, false, 0, 0);
        bool nxn = false;
        if (log2 == 3) {
            nxn = bit();
            m_cabac.EncodeBin(CTX_PART_MODE, nxn ? 0 : 1);
        }
        const int numPb = nxn ? 4 : 1, pbSize = nxn ? size / 2 : size;
        int pbX[4], pbY[4], useMpm[4], mpmIdx[4], rem[4];
        for (int i = 0; i < numPb; ++i) {
            pbX[i] = x0 + (i & 1) * pbSize;
            pbY[i] = y0 + (i >> 1) * pbSize;
        }
        // The flags of all blocks come first, then their indices; each block's
        // list depends on the modes of the blocks before it.
        int modes[4];
        for (int i = 0; i < numPb; ++i) {
            int list[3];
            mpmList(pbX[i], pbY[i], list);
            useMpm[i] = bit();
            if (useMpm[i]) {
                mpmIdx[i] = randInt(0, 2);
                modes[i] = list[mpmIdx[i]];
            } else {
                do {
                    modes[i] = randInt(0, 34);
                } while (modes[i] == list[0] || modes[i] == list[1] || modes[i] == list[2]);
                rem[i] = modes[i];
                for (int k = 0; k < 3; ++k) rem[i] -= list[k] < modes[i];
            }
            for (int y = pbY[i]; y < pbY[i] + pbSize; y += 4) {
                for (int x = pbX[i]; x < pbX[i] + pbSize; x += 4) modeAt(x, y) = modes[i];
            }
        }
        for (int i = 0; i < numPb; ++i) m_cabac.EncodeBin(CTX_PREV_INTRA_LUMA_PRED, useMpm[i]);
        for (int i = 0; i < numPb; ++i) {
            if (useMpm[i]) {
                m_cabac.EncodeBinBypass(mpmIdx[i] > 0 ? 0xFFFFFFFFu : 0u);
                if (mpmIdx[i] > 0) m_cabac.EncodeBinBypass(mpmIdx[i] > 1 ? 0xFFFFFFFFu : 0u);
            } else {
                m_cabac.EncodeBinsBypass_lt8(static_cast<uint32_t>(rem[i]), 5);
            }
        }
        const int chromaSyntax = randInt(0, 4);
        m_cabac.EncodeBin(CTX_INTRA_CHROMA_PRED_MODE, chromaSyntax != 4);
        if (chromaSyntax != 4) m_cabac.EncodeBinsBypass_lt8(static_cast<uint32_t>(chromaSyntax), 2);
        static const int kChromaModes[4] = {0, 26, 10, 1};
        int chromaMode = chromaSyntax == 4 ? modes[0] : kChromaModes[chromaSyntax];
        if (chromaSyntax != 4 && chromaMode == modes[0]) chromaMode = 34;
        m_chromaMode = chromaMode;
        codeTransformTree(x0, y0, x0, y0, log2, 0, 0, nxn, true, true, false);
    }

    void codeInterUnit(int x0, int y0, int log2, int kind, bool last) {
        const int size = 1 << log2;
        for (int y = y0; y < y0 + size; y += 4) {
            for (int x = x0; x < x0 + size; x += 4) modeAt(x, y) = 1;  // DC for the neighbours' lists
        }
        // Every candidate is zero motion; only the last unit codes a vector.
        const int dx = last ? 2 * randInt(-8, 8) : 0, dy = last ? 2 * randInt(-8, 8) : 0;
        predict(x0, y0, size, true, dx, dy);
        if (kind == 1) {
            codeMergeIdx(randInt(0, 4));
            return;
        }
        m_cabac.EncodeBin(CTX_PRED_MODE_FLAG, 0);
        // 2Nx2N "1", 2NxN "01", Nx2N "00" (no asymmetric partitions); the
        // moving unit stays 2Nx2N.
        const int part = last ? 0 : randInt(0, 2);
        m_cabac.EncodeBin(CTX_PART_MODE, part == 0);
        if (part) m_cabac.EncodeBin(CTX_PART_MODE + 1, part == 1);
        bool merge = false;
        for (int pu = 0; pu < (part ? 2 : 1); ++pu) {
            merge = last ? false : kind == 2 || bit();
            m_cabac.EncodeBin(CTX_MERGE_FLAG, merge);
            if (merge) {
                codeMergeIdx(randInt(0, 4));
            } else {
                if (m_c.refs > 1) {  // ref_idx_l0: truncated unary, two context bins
                    const int refIdx = randInt(0, m_c.refs - 1);
                    for (int b = 0; b < m_c.refs - 1 && b <= refIdx; ++b) {
                        const uint32_t one = b < refIdx;
                        if (b < 2) {
                            m_cabac.EncodeBin(CTX_REF_IDX_L0 + b, one);
                        } else {
                            m_cabac.EncodeBinBypass(0u - one);
                        }
                    }
                }
                codeMvd(4 * dx, 4 * dy);  // quarter samples
                m_cabac.EncodeBin(CTX_MVP_L0_FLAG, bit());
            }
        }
        bool rootCbf = true;
        if (!(part == 0 && merge)) {
            rootCbf = bit();
            m_cabac.EncodeBin(CTX_RQT_ROOT_CBF, rootCbf);
        }
        if (rootCbf) codeTransformTree(x0, y0, x0, y0, log2, 0, 0, false, true, true, true, part != 0);
    }

    void codeMergeIdx(int idx) {
        m_cabac.EncodeBin(CTX_MERGE_IDX, idx > 0);
        for (int i = 1; i < 4 && i <= idx; ++i) m_cabac.EncodeBinBypass(idx > i ? 0xFFFFFFFFu : 0u);
    }

    void codeMvd(int mvx, int mvy) {
        const int ax = std::abs(mvx), ay = std::abs(mvy);
        m_cabac.EncodeBin(CTX_ABS_MVD_GREATER0, ax > 0);
        m_cabac.EncodeBin(CTX_ABS_MVD_GREATER0, ay > 0);
        if (ax) m_cabac.EncodeBin(CTX_ABS_MVD_GREATER1, ax > 1);
        if (ay) m_cabac.EncodeBin(CTX_ABS_MVD_GREATER1, ay > 1);
        if (ax) {
            if (ax > 1) encodeExpGolomb(static_cast<uint32_t>(ax - 2), 1);
            m_cabac.EncodeBinBypass(mvx < 0 ? 0xFFFFFFFFu : 0u);
        }
        if (ay) {
            if (ay > 1) encodeExpGolomb(static_cast<uint32_t>(ay - 2), 1);
            m_cabac.EncodeBinBypass(mvy < 0 ? 0xFFFFFFFFu : 0u);
        }
    }

    // inter: an inter unit; interParts: it has two prediction units, which
    // with an inter hierarchy depth of 0 forces the first split.
    void codeTransformTree(int x0, int y0, int xBase, int yBase, int log2, int depth, int blkIdx, bool intraSplit,
                           bool parentCb, bool parentCr, bool inter, bool interParts = false) {
        const int maxDepth = m_c.maxTrDepthIntra + intraSplit;  // the inter depth is the same
        const bool interSplit = inter && interParts && m_c.maxTrDepthIntra == 0 && depth == 0;
        bool split;
        if (log2 <= m_c.log2MaxTb && log2 > 2 && depth < maxDepth && !(intraSplit && depth == 0) && !interSplit) {
            split = bit();
            m_cabac.EncodeBin(CTX_SPLIT_TRANSFORM_FLAG + 5 - log2, split);
        } else {
            split = log2 > m_c.log2MaxTb || (intraSplit && depth == 0) || interSplit;
        }
        bool cbfCb = false, cbfCr = false;
        // Without bypass only 4x4 blocks may carry levels (transform skip).
        const bool chromaAllowed = m_bypass || split || log2 == 3;
        if (log2 > 2) {
            if (depth == 0 || parentCb) {
                cbfCb = chromaAllowed && m_rng() % 4 != 0;
                m_cabac.EncodeBin(CTX_CBF_CHROMA + depth, cbfCb);
            }
            if (depth == 0 || parentCr) {
                cbfCr = chromaAllowed && m_rng() % 4 != 0;
                m_cabac.EncodeBin(CTX_CBF_CHROMA + depth, cbfCr);
            }
        } else {
            cbfCb = parentCb;  // 4x4 luma blocks share the chroma of their parent
            cbfCr = parentCr;
        }
        if (split) {
            const int half = 1 << (log2 - 1);
            for (int i = 0; i < 4; ++i) {
                codeTransformTree(x0 + (i & 1) * half, y0 + (i >> 1) * half, x0, y0, log2 - 1, depth + 1, i,
                                  intraSplit, cbfCb, cbfCr, inter);
            }
            return;
        }
        // Intra blocks always code cbf_luma; an inter block with no chroma
        // at depth 0 infers 1 (rqt_root_cbf promised a residual).
        bool cbfLuma = true;
        if (!inter || depth != 0 || cbfCb || cbfCr) {
            cbfLuma = (m_bypass || log2 == 2) && bit();
            m_cabac.EncodeBin(CTX_CBF_LUMA + (depth == 0 ? 1 : 0), cbfLuma);
        }
        if (!cbfLuma && !cbfCb && !cbfCr) return;
        if (m_c.cuQpDelta && !m_qpDeltaCoded) {
            codeQpDelta(randInt(-26, 25));
            m_qpDeltaCoded = true;
        }
        // Inter blocks are never intra neighbours here, so their residual
        // may fill the whole block.
        if (cbfLuma) codeResidual(x0, y0, log2, 0, inter ? 0 : scanIdxOfMode(modeAt(x0, y0)) * (log2 <= 3), inter);
        if (log2 > 2) {
            const int chromaScan = log2 == 3 && !inter ? scanIdxOfMode(m_chromaMode) : 0;
            if (cbfCb) codeResidual(x0 / 2, y0 / 2, log2 - 1, 1, chromaScan, inter);
            if (cbfCr) codeResidual(x0 / 2, y0 / 2, log2 - 1, 2, chromaScan, inter);
        } else if (blkIdx == 3) {
            const int chromaScan = inter ? 0 : scanIdxOfMode(m_chromaMode);
            if (cbfCb) codeResidual(xBase / 2, yBase / 2, 2, 1, chromaScan, inter);
            if (cbfCr) codeResidual(xBase / 2, yBase / 2, 2, 2, chromaScan, inter);
        }
    }

    void codeQpDelta(int delta) {
        const int abs = delta < 0 ? -delta : delta;
        const int prefix = std::min(abs, 5);
        for (int i = 0; i < prefix; ++i) m_cabac.EncodeBin(i == 0 ? CTX_CU_QP_DELTA_ABS : CTX_CU_QP_DELTA_ABS + 1, 1);
        if (prefix < 5) m_cabac.EncodeBin(prefix == 0 ? CTX_CU_QP_DELTA_ABS : CTX_CU_QP_DELTA_ABS + 1, 0);
        if (abs >= 5) encodeExpGolomb(static_cast<uint32_t>(abs - 5), 0);
        if (abs) m_cabac.EncodeBinBypass(delta < 0 ? 0xFFFFFFFFu : 0u);
    }

    // k-th order Exp-Golomb in bypass bins.
    void encodeExpGolomb(uint32_t value, int k) {
        while (value >= (1u << k)) {
            m_cabac.EncodeBinBypass(0xFFFFFFFFu);
            value -= 1u << k;
            ++k;
        }
        m_cabac.EncodeBinBypass(0);
        if (k) m_cabac.EncodeBinsBypass(value, k);
    }

    // Random levels (at least one non-zero), with zeros in the last row and
    // column unless wholeBlock, coded with residual_coding; the decoded
    // residual is the levels themselves.
    void codeResidual(int xTb, int yTb, int log2, int cIdx, int scanIdx, bool wholeBlock) {
        const int n = 1 << log2, m = wholeBlock ? n : n - 1;
        std::vector<int> level(static_cast<size_t>(n) * n, 0);
        const int density = randInt(1, 100);
        const bool big = m_rng() % 3 == 0;
        for (int y = 0; y < m; ++y) {
            for (int x = 0; x < m; ++x) {
                if (randInt(1, 100) > density) continue;
                const int mag = big ? randInt(1, 127) : (m_rng() % 4 ? randInt(1, 3) : randInt(4, 40));
                level[static_cast<size_t>(y) * n + x] = bit() ? mag : -std::min(mag, 128);
            }
        }
        if (std::all_of(level.begin(), level.end(), [](int v) { return v == 0; })) {
            level[static_cast<size_t>(randInt(0, n - 2)) * n + randInt(0, n - 2)] = randInt(1, 50);
        }
        std::vector<uint8_t>& plane = cIdx == 0 ? m_expect.y : cIdx == 1 ? m_expect.cb : m_expect.cr;
        const int stride = cIdx == 0 ? m_expect.width : m_expect.width / 2;
        for (int y = 0; y < n; ++y) {
            for (int x = 0; x < n; ++x) {
                uint8_t& sample = plane[static_cast<size_t>(yTb + y) * stride + xTb + x];
                sample = static_cast<uint8_t>(std::min(std::max(sample + level[static_cast<size_t>(y) * n + x], 0), 255));
            }
        }
        writeResidual(level, log2, cIdx, scanIdx);
    }

    void writeResidual(const std::vector<int>& level, int log2, int cIdx, int scanIdx) {
        const int n = 1 << log2;
        if (!m_bypass) {
            EXPECT_EQ(log2, 2);
            m_cabac.EncodeBin(cIdx ? CTX_TRANSFORM_SKIP + 1 : CTX_TRANSFORM_SKIP, 1);
        }
        const int sbW = n / 4;
        const std::vector<std::pair<int, int>> sbScan = scanOrder(sbW, scanIdx);
        const std::vector<std::pair<int, int>> scan4 = scanOrder(4, scanIdx);
        auto at = [&](int x, int y) { return level[static_cast<size_t>(y) * n + x]; };
        // The last significant level in scan order.
        int lastSb = -1, lastPos = -1;
        for (int i = sbW * sbW - 1; i >= 0 && lastSb < 0; --i) {
            for (int p = 15; p >= 0; --p) {
                const int x = sbScan[i].first * 4 + scan4[p].first, y = sbScan[i].second * 4 + scan4[p].second;
                if (at(x, y)) {
                    lastSb = i;
                    lastPos = p;
                    break;
                }
            }
        }
        int lastX = sbScan[lastSb].first * 4 + scan4[lastPos].first;
        int lastY = sbScan[lastSb].second * 4 + scan4[lastPos].second;
        const int codedX = scanIdx == 2 ? lastY : lastX, codedY = scanIdx == 2 ? lastX : lastY;
        codeLastPrefixSuffix(codedX, codedY, log2, cIdx);

        std::vector<int> csbf(static_cast<size_t>(sbW) * sbW, 0);
        auto csbfAt = [&](int xs, int ys) { return (xs < sbW && ys < sbW) ? csbf[static_cast<size_t>(ys) * sbW + xs] : 0; };
        int c1 = 1;  // greater1 context state carried between sub-blocks
        bool firstSbWithLevels = true;
        for (int i = lastSb; i >= 0; --i) {
            const int xS = sbScan[i].first, yS = sbScan[i].second;
            bool anyNonZero = false;
            for (int p = 0; p < 16; ++p) anyNonZero |= at(xS * 4 + scan4[p].first, yS * 4 + scan4[p].second) != 0;
            bool inferDc = false;
            int coded = 1;
            if (i < lastSb && i > 0) {
                coded = anyNonZero;
                const int ctx = std::min(1, csbfAt(xS + 1, yS) + csbfAt(xS, yS + 1)) + (cIdx ? 2 : 0);
                m_cabac.EncodeBin(CTX_CODED_SUB_BLOCK + ctx, static_cast<uint32_t>(coded));
                inferDc = true;
            }
            csbf[static_cast<size_t>(yS) * sbW + xS] = coded;
            if (!coded) continue;
            const int prevCsbf = csbfAt(xS + 1, yS) + 2 * csbfAt(xS, yS + 1);
            std::vector<int> sigPos;  // scan positions with levels, high to low
            for (int p = (i == lastSb) ? lastPos - 1 : 15; p >= 0; --p) {
                const int xC = xS * 4 + scan4[p].first, yC = yS * 4 + scan4[p].second;
                const bool sig = at(xC, yC) != 0;
                if (p == 0 && inferDc) {
                    // Inferred significant when no other level of the block is.
                    if (!sig) ADD_FAILURE() << "inferred DC must be significant";
                    sigPos.push_back(p);
                    continue;
                }
                m_cabac.EncodeBin(sigCtx(xC, yC, xS, yS, prevCsbf, log2, cIdx, scanIdx), sig);
                if (sig) {
                    sigPos.push_back(p);
                    inferDc = false;
                }
            }
            if (i == lastSb) sigPos.insert(sigPos.begin(), lastPos);
            if (i == lastSb) std::sort(sigPos.rbegin(), sigPos.rend());
            // With an inferred DC every earlier level was 0, so when the
            // coded flags alone leave the block empty the DC carries a level.
            if (sigPos.empty()) continue;

            int ctxSet = (i == 0 || cIdx > 0) ? 0 : 2;
            if (!firstSbWithLevels && c1 == 0) ++ctxSet;
            firstSbWithLevels = false;
            c1 = 1;
            std::vector<int> g1(sigPos.size(), 0), g2(sigPos.size(), 0);
            int firstG1 = -1;
            for (size_t k = 0; k < sigPos.size() && k < 8; ++k) {
                const int a = std::abs(levelAtScan(level, n, sbScan[i], scan4[sigPos[k]]));
                g1[k] = a > 1;
                m_cabac.EncodeBin(CTX_GREATER1 + (cIdx ? 16 : 0) + ctxSet * 4 + c1, static_cast<uint32_t>(g1[k]));
                if (g1[k]) {
                    c1 = 0;
                    if (firstG1 < 0) firstG1 = static_cast<int>(k);
                } else if (c1 > 0 && c1 < 3) {
                    ++c1;
                }
            }
            if (firstG1 >= 0) {
                const int a = std::abs(levelAtScan(level, n, sbScan[i], scan4[sigPos[firstG1]]));
                g2[firstG1] = a > 2;
                m_cabac.EncodeBin(CTX_GREATER2 + (cIdx ? 4 : 0) + ctxSet, static_cast<uint32_t>(g2[firstG1]));
            }
            for (size_t k = 0; k < sigPos.size(); ++k) {
                const int v = levelAtScan(level, n, sbScan[i], scan4[sigPos[k]]);
                m_cabac.EncodeBinBypass(v < 0 ? 0xFFFFFFFFu : 0u);
            }
            int rice = 0;
            for (size_t k = 0; k < sigPos.size(); ++k) {
                const int a = std::abs(levelAtScan(level, n, sbScan[i], scan4[sigPos[k]]));
                const int base = 1 + g1[k] + g2[k];
                const int threshold = k < 8 ? (static_cast<int>(k) == firstG1 ? 3 : 2) : 1;
                if (base != threshold) continue;
                encodeRemaining(static_cast<uint32_t>(a - base), rice);
                if (a > 3 * (1 << rice)) rice = std::min(rice + 1, 4);
            }
        }
    }

    static int levelAtScan(const std::vector<int>& level, int n, std::pair<int, int> sb, std::pair<int, int> pos) {
        return level[static_cast<size_t>(sb.second * 4 + pos.second) * n + sb.first * 4 + pos.first];
    }

    int sigCtx(int xC, int yC, int xS, int yS, int prevCsbf, int log2, int cIdx, int scanIdx) const {
        static const int kCtxIdxMap[16] = {0, 1, 4, 5, 2, 3, 4, 5, 6, 6, 8, 8, 7, 7, 8, 8};
        int s;
        if (log2 == 2) {
            s = kCtxIdxMap[(yC << 2) + xC];
        } else if (xC + yC == 0) {
            s = 0;
        } else {
            const int xP = xC & 3, yP = yC & 3;
            if (prevCsbf == 0) s = (xP + yP == 0) ? 2 : (xP + yP < 3) ? 1 : 0;
            else if (prevCsbf == 1) s = yP == 0 ? 2 : yP == 1 ? 1 : 0;
            else if (prevCsbf == 2) s = xP == 0 ? 2 : xP == 1 ? 1 : 0;
            else s = 2;
            if (cIdx == 0 && (xS > 0 || yS > 0)) s += 3;
            if (log2 == 3) s += scanIdx == 0 ? 9 : 15;
            else s += cIdx == 0 ? 21 : 12;
        }
        return cIdx == 0 ? CTX_SIG_COEFF_LUMA + s : CTX_SIG_COEFF_CHROMA + s;
    }

    void codeLastPrefixSuffix(int x, int y, int log2, int cIdx) {
        const int ctxOffset = cIdx == 0 ? 3 * (log2 - 2) + ((log2 - 1) >> 2) : 15;
        const int ctxShift = cIdx == 0 ? (log2 + 1) >> 2 : log2 - 2;
        const int cMax = (log2 << 1) - 1;
        int prefixes[2];
        for (int c = 0; c < 2; ++c) {
            const int pos = c == 0 ? x : y;
            int prefix = pos < 4 ? pos : 0;
            if (pos >= 4) {
                int l = 0;
                while ((pos >> (l + 1)) != 0) ++l;
                prefix = 2 * l + ((pos >> (l - 1)) & 1);
            }
            prefixes[c] = prefix;
            const int base = c == 0 ? CTX_LAST_X_PREFIX : CTX_LAST_Y_PREFIX;
            for (int b = 0; b < prefix; ++b) m_cabac.EncodeBin(base + ctxOffset + (b >> ctxShift), 1);
            if (prefix < cMax) m_cabac.EncodeBin(base + ctxOffset + (prefix >> ctxShift), 0);
        }
        for (int c = 0; c < 2; ++c) {
            const int prefix = prefixes[c], pos = c == 0 ? x : y;
            if (prefix > 3) {
                const int bits = (prefix >> 1) - 1;
                const int first = (1 << bits) * (2 + (prefix & 1));
                m_cabac.EncodeBinsBypass(static_cast<uint32_t>(pos - first), bits);
            }
        }
    }

    // coeff_abs_level_remaining: a truncated Rice prefix of up to four ones
    // with k suffix bits, else four ones and an Exp-Golomb code of order k + 1.
    void encodeRemaining(uint32_t value, int k) {
        const uint32_t cMax = 4u << k;
        if (value < cMax) {
            const uint32_t q = value >> k;
            for (uint32_t i = 0; i < q; ++i) m_cabac.EncodeBinBypass(0xFFFFFFFFu);
            m_cabac.EncodeBinBypass(0);
            if (k) m_cabac.EncodeBinsBypass(value & ((1u << k) - 1), k);
        } else {
            for (int i = 0; i < 4; ++i) m_cabac.EncodeBinBypass(0xFFFFFFFFu);
            encodeExpGolomb(value - cMax, k + 1);
        }
    }

    const StreamConfig& m_c;
    std::mt19937 m_rng;
    CEncCabacEngine m_cabac;
    Planes m_expect, m_ref;
    std::vector<uint8_t> m_expected;
    std::vector<int> m_depth, m_mode, m_skip;
    bool m_isP = false;
    bool m_bypass = true;
    int m_ctbW = 0, m_ctbH = 0;
    int m_chromaMode = 0;
    bool m_qpDeltaCoded = false;
};

// "" when equal, else the picture and luma position of the first difference
// in CTB order (then raster order inside the CTB), which points at the first
// coding unit that went wrong.
std::string firstDifference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& expect, int w, int h,
                            int log2Ctb) {
    if (got.size() != expect.size()) return "size differs";
    const size_t luma = static_cast<size_t>(w) * h, chroma = luma / 4, frame = luma + 2 * chroma;
    long best = -1;
    std::string text;
    for (size_t i = 0; i < expect.size(); ++i) {
        if (got[i] == expect[i]) continue;
        const size_t pic = i / frame, j = i % frame;
        const int c = j < luma ? 0 : 1;
        const size_t off = j < luma ? j : (j - luma) % chroma;
        const int stride = c ? w / 2 : w;
        const int x = static_cast<int>(off % stride) << c, y = static_cast<int>(off / stride) << c;
        const int ctbW = (w + (1 << log2Ctb) - 1) >> log2Ctb;
        const long key = (static_cast<long>(pic) << 40) +
                         ((static_cast<long>(y >> log2Ctb) * ctbW + (x >> log2Ctb)) << 20) +
                         ((y & ((1 << log2Ctb) - 1)) << 8) + (x & ((1 << log2Ctb) - 1));
        if (best >= 0 && key >= best) continue;
        best = key;
        char buf[160];
        std::snprintf(buf, sizeof(buf), "picture %d %s at x %d y %d (luma units): %d, expected %d",
                      static_cast<int>(pic), j < luma ? "Y" : j < luma + chroma ? "Cb" : "Cr", x, y, got[i],
                      expect[i]);
        text = buf;
    }
    return text;
}

}  // namespace

TEST(CabacStream, DecodersReconstructBypassPicturesExactly) {
    CComCabacEngine::H265_CabacGlobeInit();
    TMemPool* pool = createMemPool();
    ASSERT_NE(pool, nullptr);
    for (const StreamConfig& c : kStreams) {
        SCOPED_TRACE(c.name);
        MiniBypassCoder coder(c);
        const std::vector<uint8_t> stream = coder.encode(pool);
        const std::vector<uint8_t>& expect = coder.expected();
        const hevc_stream::DecodedStreams d = hevc_stream::decodeWithBoth(stream);

        EXPECT_EQ(d.ffmpegLog, "");
        ASSERT_EQ(d.ffmpeg.size(), expect.size()) << d.ffmpegLog;
        EXPECT_EQ(firstDifference(d.ffmpeg, expect, c.width, c.height, c.log2Ctb), "") << "ffmpeg";

        ASSERT_EQ(d.libde265.size(), expect.size()) << d.libde265Log;
        EXPECT_EQ(firstDifference(d.libde265, expect, c.width, c.height, c.log2Ctb), "") << "libde265\n"
                                                                                       << d.libde265Log;
    }
    deleteMemPool(pool);
}
