// Test support for the CTB syntax writer and the bit estimator: an encoder
// parameter block with the precomputed coding-unit trees of a picture size,
// and a builder that turns a list of hand-made coding-unit decisions of one
// CTB into the records the writer reads (chosen-CU list, results, PUs, TUs,
// coefficients, the cache's neighbour grid).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "CtbDefine.h"
#include "cabacTables.h"
#include "cabacTestDecoder.h"
#include "ctbSyntaxWriter.h"
#include "cuTree.h"
#include "encParam.h"
#include "memAlloc.h"
#include "nborInfo.h"
#include "pictureGeometry.h"
#include "refManager.h"

namespace ctb_test {

using namespace h265_codec;

enum CuKind { kSkip, kInter, kMerge, kIntra };

// One block of levels: a leaf TU (index at the TU depth; for 4x4 TUs of an
// 8x8 CU the luma block index, chroma always at index 0) and a component.
struct LevelBlock {
    int tu;
    int comp;
    std::vector<int16_t> levels;  // raster, size x size
    bool transSkip = false;       // 4x4 blocks: transform skipped
};

struct CuChoice {
    int x, y, log2;  // in the picture
    CuKind kind;
    int mergeIdx = 0;
    int refIdx = 0, mvdX = 0, mvdY = 0, mvpIdx = 0;
    int partMode = 0;             // intra: 0 2Nx2N, 3 NxN
    int modes[4] = {1, 1, 1, 1};  // intra luma modes per PU
    int chromaIdx = 4;            // intra_chroma_pred_mode 0..3, 4 derived
    int tuLog2 = 0;               // 0: the CU size (capped at 32)
    std::vector<LevelBlock> blocks;
};

// Scan index the decoder derives for an intra block of log2 size n.
inline int IntraScanIdx(int mode, int log2, int comp) {
    if (!(log2 == 2 || (log2 == 3 && comp == 0))) return 0;
    if (mode >= 6 && mode <= 14) return 2;
    if (mode >= 22 && mode <= 30) return 1;
    return 0;
}

// The three most probable modes from the left and above candidates.
inline void MpmList(int a, int b, int out[3]) {
    if (a == b) {
        if (a < 2) {
            out[0] = 0, out[1] = 1, out[2] = 26;
        } else {
            out[0] = a, out[1] = 2 + ((a + 29) % 32), out[2] = 2 + ((a - 2 + 1) % 32);
        }
    } else {
        out[0] = a, out[1] = b;
        out[2] = (a != 0 && b != 0) ? 0 : ((a != 1 && b != 1) ? 1 : 26);
    }
}

inline int ChromaModeOf(int idx, int lumaMode) {
    static const int kList[4] = {0, 26, 10, 1};
    if (idx == 4) return lumaMode;
    return kList[idx] == lumaMode ? 34 : kList[idx];
}

// Random sparse levels of an n x n block with `count` nonzero values in the
// first `reach` columns and rows, magnitudes up to maxAbs.
inline std::vector<int16_t> RandomLevels(std::mt19937& rng, int n, int count, int reach, int maxAbs) {
    std::vector<int16_t> v(static_cast<size_t>(n) * n, 0);
    int placed = 0;
    while (placed < count) {
        const int x = static_cast<int>(rng() % static_cast<uint32_t>(reach));
        const int y = static_cast<int>(rng() % static_cast<uint32_t>(reach));
        int16_t& c = v[static_cast<size_t>(y) * n + x];
        if (c) continue;
        int a = 1 + static_cast<int>(rng() % static_cast<uint32_t>(maxAbs));
        if (rng() % 3 == 0) a = 1 + static_cast<int>(rng() % 2u);
        c = static_cast<int16_t>((rng() & 1) ? -a : a);
        ++placed;
    }
    return v;
}

// Picture geometry, trees and the CTB state of one CTB encoder.
class CtbEnv {
public:
    CtbEnv(int width, int height, int maxTuDepth = 0) : m_width(width), m_height(height) {
        m_pool = createMemPool();
        std::memset(&param, 0, sizeof(param));
        setPictureGeometry(param, width, height);
        param.iMaxCuDepth = 3;
        param.iLog2MinCuSize = 3;
        param.iLog2MaxTuSize = 5;
        param.iLog2MinTuSize = 2;
        param.iMaxTuDepth = maxTuDepth;
        param.pMemPool = m_pool;
        std::memset(&refSizes, 0, sizeof(refSizes));
        param.pRefPicList = &refSizes;
        refSizes.aiNumRefIdx[0] = 1;
        info = createCtbInfo(&param);
        m_trees = new TCodingUnit[4 * kNumCuInTree]();
        for (int t = 0; t < 4; ++t) m_roots[t] = m_trees + t * kNumCuInTree;
        InitCuGroupInfos(&param, m_roots, info);
        const size_t units = static_cast<size_t>(PicUnitsW()) * PicUnitsH();
        m_nbor.assign(units, 0);
        m_intraMode.assign(units, -1);
    }
    ~CtbEnv() {
        delete[] m_trees;
        destroyCtbInfo(info);
        deleteMemPool(m_pool);
    }
    CtbEnv(const CtbEnv&) = delete;
    CtbEnv& operator=(const CtbEnv&) = delete;

    // Starts a picture: forgets the neighbour records of the previous one.
    void StartPicture() {
        std::fill(m_nbor.begin(), m_nbor.end(), 0u);
        std::fill(m_intraMode.begin(), m_intraMode.end(), -1);
    }

    // Turns the decisions of the CTB at (ctbX, ctbY) into the records the
    // writer reads.  Choices are in coding order and cover the CTB's part of
    // the picture.
    void BuildCtb(int ctbX, int ctbY, std::vector<CuChoice>& choices) {
        const int px = ctbX * 64, py = ctbY * 64;
        const bool right = ctbX == param.iPicWidthbyCtb - 1 && param.iLastCtbWidth < 64;
        const bool bottom = ctbY == param.iPicHeightbyCtb - 1 && param.iLastCtbHeight < 64;
        info->pRootCu = m_roots[(right ? 1 : 0) + (bottom ? 2 : 0)];
        TCtbCache* cache = info->pCtbCache;
        std::memset(cache->asCoefY, 0, sizeof(cache->asCoefY));
        std::memset(cache->asCoefU, 0, sizeof(cache->asCoefU));
        std::memset(cache->asCoefV, 0, sizeof(cache->asCoefV));
        // Picture-level records first, so that the grid sees every CU.
        for (const CuChoice& s : choices) {
            const int depth = 6 - s.log2;
            for (int y = s.y; y < s.y + (1 << s.log2) && y < m_height; y += 4)
                for (int x = s.x; x < s.x + (1 << s.log2) && x < m_width; x += 4) {
                    m_nbor[Unit(x, y)] = static_cast<uint32_t>(depth) | (s.kind == kSkip ? kNborMergeBit : 0) |
                                         (s.kind != kIntra ? kNborInterBit : 0) | kNborCodedBit;
                }
        }
        for (int r = 0; r < kNborRows; ++r)
            for (int c = 0; c < kNborCols; ++c) {
                const int x = px + (c - 1) * 4, y = py + (r - 1) * 4;
                TNborInfo& n = cache->astNbor[r][c];
                n.uiInfo = kNborUnavailInfo;
                n.mv = MVType{0, 0};
                n.uiExtra = 0;
                if (x >= 0 && y >= 0 && x < m_width && y < m_height && m_nbor[Unit(x, y)]) n.uiInfo = m_nbor[Unit(x, y)];
            }
        TCodingUnit* tail = &info->tCuListHead;
        for (CuChoice& s : choices) {
            TCodingUnit* cu = Find(info->pRootCu, s.x - px, s.y - py, s.log2);
            ASSERT_NE(cu, nullptr) << "no CU at " << s.x << "," << s.y;
            FillCu(cu, s);
            tail->pNextCu = cu;
            tail = cu;
        }
        tail->pNextCu = nullptr;
    }

    TEncParam param;
    TRefListLX refSizes;
    TCtbInfo* info = nullptr;

private:
    int PicUnitsW() const { return (m_width + 3) / 4; }
    int PicUnitsH() const { return (m_height + 3) / 4; }
    size_t Unit(int x, int y) const { return static_cast<size_t>(y / 4) * PicUnitsW() + x / 4; }

    static TCodingUnit* Find(TCodingUnit* node, int x, int y, int log2) {
        while (node && node->ucLog2Size > log2) {
            const int half = 1 << (node->ucLog2Size - 1);
            const int q = ((x - node->ucCuX) >= half ? 1 : 0) + ((y - node->ucCuY) >= half ? 2 : 0);
            node = node->apChildCu[q];
        }
        return node && node->ucCuX == x && node->ucCuY == y ? node : nullptr;
    }

    // Intra mode of the PU neighbour at picture (x, y), DC where none.
    int NeighbourMode(int x, int y, int ctbTop) const {
        if (x < 0 || y < 0 || y < ctbTop) return 1;
        const int m = m_intraMode[Unit(x, y)];
        return m < 0 ? 1 : m;
    }

    void FillCu(TCodingUnit* cu, CuChoice& s) {
        TMdResult* md = &cu->aMdRt[0];
        cu->pBestMdRt = md;
        cu->pTmpMdRt = md;
        ClearCbf(md->cbf);
        md->bMergeFlag = s.kind == kSkip;
        md->bMergeNoSkip = s.kind == kMerge;
        md->bInterFlag = s.kind != kIntra;
        md->ucPartMode = static_cast<uint8_t>(s.kind == kIntra ? s.partMode : 0);
        md->pingpangIdx = -1;
        md->pingpangChromaIdx = -1;
        int tuLog2 = s.tuLog2 ? s.tuLog2 : (s.log2 > 5 ? 5 : s.log2);
        if (s.kind == kIntra && s.partMode == 3) tuLog2 = 2;
        md->ucTuLog2Size = static_cast<uint8_t>(tuLog2);
        TPredUnit* pu = cu->pPu2Nx2N;
        pu->cMergeIdx = static_cast<int8_t>(s.mergeIdx);
        pu->cRefIdx = static_cast<int8_t>(s.refIdx);
        pu->cMvpIdx = static_cast<int8_t>(s.mvpIdx);
        pu->bPuMergeFlag = s.kind == kMerge;
        pu->mvPred = MVType{static_cast<int16_t>(40), static_cast<int16_t>(-12)};
        pu->mv = MVType{static_cast<int16_t>(40 + s.mvdX), static_cast<int16_t>(-12 + s.mvdY)};
        int puModes[4] = {1, 1, 1, 1};
        if (s.kind == kIntra) {
            const bool nxn = s.partMode == 3;
            TPredUnit* pus = nxn ? cu->apPuSplit[2] : cu->pPu2Nx2N;
            const int ctbTop = (s.y / 64) * 64;
            for (int i = 0; i < (nxn ? 4 : 1); ++i) {
                TPredUnit* p = pus + i;
                const int half = 1 << (s.log2 - 1);
                const int x = s.x + (nxn && (i & 1) ? half : 0), y = s.y + (nxn && (i & 2) ? half : 0);
                const int size = nxn ? half : 1 << s.log2;
                int mpm[3];
                MpmList(NeighbourMode(x - 1, y, 0), NeighbourMode(x, y - 1, ctbTop), mpm);
                const int mode = s.modes[i];
                p->cLumaMode = static_cast<int8_t>(mode);
                p->bIsMpm = 0;
                for (int k = 0; k < 3; ++k) {
                    p->acMpm[k] = static_cast<int8_t>(mpm[k]);
                    if (mpm[k] == mode && !p->bIsMpm) {
                        p->bIsMpm = 1;
                        p->cMpmIdx = static_cast<int8_t>(k);
                    }
                }
                p->cChromaMode = static_cast<int8_t>(ChromaModeOf(s.chromaIdx, s.modes[0]));
                puModes[i] = mode;
                for (int yy = y; yy < y + size && yy < m_height; yy += 4)
                    for (int xx = x; xx < x + size && xx < m_width; xx += 4) m_intraMode[Unit(xx, yy)] = mode;
            }
            if (!nxn) puModes[1] = puModes[2] = puModes[3] = puModes[0];
        }
        const int chromaMode = ChromaModeOf(s.chromaIdx, s.modes[0]);
        // All leaf TUs: no levels unless a block names them.
        const int leafDepth = s.log2 - tuLog2;
        for (int d = 0; d <= leafDepth && d < 3; ++d)
            for (int i = 0; i < (1 << (2 * d)); ++i) {
                TTransUnit* tu = md->pTuByDepth[d] + i;
                for (int c = 0; c < 3; ++c) {
                    tu->asNumNonZero[c] = 0;
                    tu->abTransSkip[c] = 0;
                    tu->abDcOnly[c] = 0;
                    tu->abBitsCached[c] = 0;
                }
                const int mode = puModes[d == 1 && tuLog2 == 2 ? i : 0];
                const bool intra = s.kind == kIntra;
                tu->aucScanIdx[0][1] = static_cast<uint8_t>(intra ? IntraScanIdx(mode, tu->ucLog2Size, 0) : 0);
                tu->aucScanIdx[1][1] = static_cast<uint8_t>(intra ? IntraScanIdx(chromaMode, tu->ucLog2SizeC, 1) : 0);
                tu->aucScanIdx[0][0] = tu->aucScanIdx[1][0] = 0;
            }
        for (LevelBlock& b : s.blocks) {
            TTransUnit* tu = md->pTuByDepth[leafDepth] + b.tu;
            const int n = b.comp ? tu->ucLog2SizeC : tu->ucLog2Size;
            const int size = 1 << n;
            EXPECT_EQ(b.levels.size(), static_cast<size_t>(size * size));
            int16_t* dst = b.comp ? cu->apCoef[b.comp] + tu->sCoefOffset / 4 : cu->apCoef[0] + tu->sCoefOffset;
            int count = 0;
            for (int i = 0; i < size * size; ++i) {
                dst[i] = b.levels[static_cast<size_t>(i)];
                count += dst[i] != 0;
            }
            tu->asNumNonZero[b.comp] = static_cast<int16_t>(count);
            tu->abTransSkip[b.comp] = b.transSkip;
            uint16_t* mask = b.comp == 0 ? &md->cbf.cbfY : b.comp == 1 ? &md->cbf.cbfU : &md->cbf.cbfV;
            *mask = static_cast<uint16_t>(*mask | (tu->usCbfMask << tu->ucCbfShift));
        }
    }

    int m_width, m_height;
    TMemPool* m_pool = nullptr;
    TCodingUnit* m_trees = nullptr;
    TCodingUnit* m_roots[4] = {nullptr, nullptr, nullptr, nullptr};
    std::vector<uint32_t> m_nbor;
    std::vector<int> m_intraMode;
};

// ---- a CABAC decoder and a writer on a fresh substream ----

// The arithmetic decoding engine with the record of every context bin it
// decoded.
class BinReader {
public:
    BinReader(const std::vector<uint8_t>& data, const uint8_t* ctx) : m_engine(data.data(), data.size(), ctx) {}
    int Bin(int ctxIdx) {
        const int bin = m_engine.decodeBin(ctxIdx);
        ctxBins.push_back({ctxIdx, bin});
        return bin;
    }
    int Bypass() {
        ++bypassBins;
        return m_engine.decodeBypass();
    }
    uint32_t BypassN(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | static_cast<uint32_t>(Bypass());
        return v;
    }
    int Terminate() { return m_engine.decodeTerminate(); }
    std::vector<std::pair<int, int>> ctxBins;  // (context, bin)
    int bypassBins = 0;

private:
    cabac_test::CabacTestDecoder m_engine;
};

// A writer on a fresh substream of a P slice at QP 30 (or I).
class WriterRig {
public:
    explicit WriterRig(bool intra = false) : env(64, 64) {
        CComCabacEngine::H265_CabacGlobeInit();
        env.param.eSliceType = intra ? I_SLICE : P_SLICE;
        env.param.bTransSkipTrial = 1;
        bs.pBufStart = static_cast<uint8_t*>(getMemBlock(1 << 16, env.param.pMemPool, MEM_ARGS));
        bs.pBufEnd = bs.pBufStart + (1 << 16);
        bs.iBsSize = 0;
        writer = new CCtbSbac(&env.param, env.info, &bs);
        writer->GetEngine()->initSlice(intra ? kSliceTypeI : kSliceTypeP, 30, bs.pBufStart, bs.pBufEnd);
        std::memcpy(startCtx, writer->GetContexts(), kNumCabacContexts);
    }
    ~WriterRig() {
        delete writer;
        releaseMemBlock(bs.pBufStart, MEM_ARGS);
    }
    // Ends the substream and opens a reader on it.
    BinReader Finish() {
        writer->GetEngine()->EncodeTerminatingBit(1);
        writer->GetEngine()->EncodeFlush();
        EXPECT_FALSE(writer->GetEngine()->isOverflow());
        return BinReader(std::vector<uint8_t>(bs.pBufStart, writer->GetEngine()->getOutPtr()), startCtx);
    }
    CtbEnv env;
    TCabacBsBuf bs;
    CCtbSbac* writer = nullptr;
    uint8_t startCtx[kNumCabacContexts];
};

}  // namespace ctb_test
