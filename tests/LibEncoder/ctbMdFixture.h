// Test support for the mode decision: an I-picture rig that runs the CTB
// decision over a whole picture with the project's cache load and store
// steps, records every chosen CU, and an independent intra reconstruction
// that rebuilds the picture from the recorded modes and levels alone (its own
// reference sample gathering, substitution, smoothing decision and
// dequantisation; the prediction and inverse transform kernels), so that the
// encoder's reconstruction can be compared with what a decoder makes of its
// decisions.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "CtbDefine.h"
#include "bitCounterRough.h"
#include "cabacContexts.h"
#include "ctbCache.h"
#include "ctbMd.h"
#include "ctbSyntaxWriter.h"
#include "cuTree.h"
#include "encGlobeVar.h"
#include "encParam.h"
#include "frameInfo.h"
#include "h265Result.h"
#include "intraPred.h"
#include "lambdaTables.h"
#include "memAlloc.h"
#include "picBuffer.h"
#include "pictureGeometry.h"
#include "quant.h"
#include "quantTables.h"
#include "sliceType.h"
#include "transform.h"

namespace md_test {

using namespace h265_codec;

// A picture in three plain planes (4:2:0).
struct Planes {
    int w = 0, h = 0;
    std::vector<uint8_t> y, u, v;
    Planes() = default;
    Planes(int width, int height)
        : w(width), h(height), y(size_t(width) * height), u(size_t(width / 2) * (height / 2)), v(u.size()) {}
    // Component 0 is luma and 1 is Cb. Any other index selects Cr.
    uint8_t* plane(int c) { return c == 0 ? y.data() : c == 1 ? u.data() : v.data(); }
    const uint8_t* plane(int c) const { return c == 0 ? y.data() : c == 1 ? u.data() : v.data(); }
    int width(int c) const { return c ? w / 2 : w; }
    int height(int c) const { return c ? h / 2 : h; }
};

// Content makers for the synthetic pictures.
inline Planes MakeFlat(int w, int h, uint8_t value) {
    Planes p(w, h);
    std::fill(p.y.begin(), p.y.end(), value);
    // Chroma is derived from the luma value so the three planes differ. For example, value 100
    // gives U 90 and V 205.
    std::fill(p.u.begin(), p.u.end(), uint8_t(value / 2 + 40));
    std::fill(p.v.begin(), p.v.end(), uint8_t(255 - value / 2));
    return p;
}

inline Planes MakeGradient(int w, int h) {
    Planes p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.y[size_t(y) * w + x] = uint8_t((x * 3 + y * 2) & 255);
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            p.u[size_t(y) * (w / 2) + x] = uint8_t(64 + x * 2);
            p.v[size_t(y) * (w / 2) + x] = uint8_t(200 - y * 2);
        }
    return p;
}

// Diagonal and vertical edges, a bright disc and a text-like pattern.
inline Planes MakeEdges(int w, int h) {
    Planes p(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Diagonal bands 24 samples wide alternate between 40 and 210 along x+2y modulo 48.
            int v = (x + 2 * y) % 48 < 24 ? 40 : 210;
            if (x > w / 2 && x < w / 2 + 6) v = 255;
            const int dx = x - w / 4, dy = y - h / 2;
            // dx*dx+dy*dy < 150 draws a disc of radius about 12 around (w/4, h/2). Later rules
            // override earlier ones, so the bottom pattern is drawn over everything.
            if (dx * dx + dy * dy < 150) v = 250;
            if (y > h - 20 && (x / 3 + y / 5) % 4 == 0) v = 10;
            p.y[size_t(y) * w + x] = uint8_t(v);
        }
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            p.u[size_t(y) * (w / 2) + x] = uint8_t((x + y) % 20 < 10 ? 90 : 170);
            p.v[size_t(y) * (w / 2) + x] = uint8_t(x < w / 4 ? 60 : 180);
        }
    return p;
}

inline Planes MakeNoise(int w, int h, uint32_t seed, int lo = 0, int hi = 255) {
    Planes p(w, h);
    // A fixed seed makes every run produce the same picture for a given seed and range.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(lo, hi);
    for (auto* pl : {&p.y, &p.u, &p.v})
        for (auto& s : *pl) s = uint8_t(d(rng));
    return p;
}

// One transform block as a decoder sees it.
struct TbRecord {
    int comp;
    int x, y;      // in the component's samples, picture coordinates
    int log2;
    bool cbf;
    bool transSkip;
    std::vector<int16_t> levels;  // raster
};

// One chosen CU with the fields a decoder reads.
struct CuRecord {
    int x, y, log2;       // luma, picture coordinates
    int partMode;         // 0 or 3
    int tuLog2;
    // For 2Nx2N, Record copies the single PU into all four entries, so index 0 is always the PU
    // that counts.
    int lumaModes[4];
    int chromaMode;
    int isMpm[4], mpmIdx[4];
    int mpm[4][3];
    int qp;
    uint32_t cost;
    bool inter;
    int pingY, pingC;
    CbfType cbf;
    std::vector<TbRecord> blocks;  // decoding order: luma TUs, then Cb, Cr
};

// Options of the rig.
struct RigOptions {
    int qp = 30;
    bool fastCu = true;
    bool nxn = true;
    bool transSkip = true;
    bool fullSearch = false;
    bool alpha = false;
};

// An I picture coded CTB by CTB with the encoder's cache load and store
// steps, as the CTB encoder runs them.
class MdRig {
public:
    // Encoder globals and CABAC tables are set up before anything else. param is zeroed, so every
    // field not set here, such as bCuQpDelta, is 0.
    MdRig(int width, int height, const RigOptions& opt) : opt_(opt) {
        InitEncGlobeVar(nullptr);
        CComCabacEngine::H265_CabacGlobeInit();
        pool_ = createMemPool();
        std::memset(&param, 0, sizeof(param));
        setPictureGeometry(param, width, height);
        param.iMaxCuDepth = 3;
        param.iLog2MinCuSize = 3;
        param.iLog2MaxTuSize = 5;
        param.iLog2MinTuSize = 2;
        param.iMaxTuDepth = 0;
        param.pMemPool = pool_;
        param.eSliceType = I_SLICE;
        param.iQp = opt.qp;
        param.bFastCu = opt.fastCu;
        param.bIntraNxNInI = opt.nxn;
        param.bTransSkipTrial = opt.transSkip;
        param.bIntraFullSearch = opt.fullSearch;
        param.bAlphaPlane = opt.alpha;
        info = createCtbInfo(&param);
        // There are four CU trees, one per CTB shape: full, right-clipped, bottom-clipped and
        // both. InitCtb selects the tree by index right + 2*bottom.
        trees_.assign(size_t(4) * kNumCuInTree, TCodingUnit());
        for (int t = 0; t < 4; ++t) roots_[t] = trees_.data() + t * kNumCuInTree;
        InitCuGroupInfos(&param, roots_, info);

        // The syntax writer gets a 1<<18 = 262144-byte buffer from the pool. FinishSlice checks
        // that it did not overflow.
        bs_.pBufStart = static_cast<uint8_t*>(getMemBlock(1 << 18, pool_, MEM_ARGS));
        bs_.pBufEnd = bs_.pBufStart + (1 << 18);
        bs_.iBsSize = 0;
        writer = new CCtbSbac(&param, info, &bs_);
        writer->GetEngine()->initSlice(kSliceTypeI, opt.qp, bs_.pBufStart, bs_.pBufEnd);
        // The rough bit counter is built on the writer's context set, so rate estimates and real
        // coding share the same CABAC contexts.
        counter = new CBitCounterRough(&param, info, writer->GetContexts());
        ctbMd = new CEncCtbMD(&param, info, counter, I_SLICE);

        src_ = CreateYUV(short(width), short(height), pool_, kInputPicAlign, 0, 0);
        // The reconstruction uses the reference picture's alignment and padding. The source uses
        // the input alignment with no padding.
        rec_ = CreateYUV(short(width), short(height), pool_, kRefPicAlign, kRefPicPadX, kRefPicPadY);
        // The line buffers hold one luma row across all CTB columns plus 128 spare samples, with
        // chroma at half that. There is one neighbour entry per 4 luma samples. For example, 3 CTB
        // columns give 320, 160, 160 and 80 entries.
        const size_t lineW = size_t(param.iPicWidthbyCtb) * 64 + 128;
        btmY_.assign(lineW, 0);
        btmU_.assign(lineW / 2, 0);
        btmV_.assign(lineW / 2, 0);
        btmNbor_.assign(lineW / 4, TNborInfo{kNborUnavailInfo, MVType{0, 0}, 0});
    }
    // Objects that point at info, the pool or the bitstream buffer are released first. The pool
    // goes last because the buffer and the YUVs come from it.
    ~MdRig() {
        delete ctbMd;
        delete counter;
        delete writer;
        releaseMemBlock(bs_.pBufStart, MEM_ARGS);
        DestoryYUV(src_);
        DestoryYUV(rec_);
        destroyCtbInfo(info);
        deleteMemPool(pool_);
    }
    MdRig(const MdRig&) = delete;
    MdRig& operator=(const MdRig&) = delete;

    // Rows are copied one at a time because the YUV strides can exceed the plane widths. source
    // keeps a plain copy for later comparison.
    void SetSource(const Planes& p) {
        source = p;
        for (int c = 0; c < 3; ++c) {
            uint8_t* dst = c == 0 ? src_->pOrgY : c == 1 ? src_->pOrgU : src_->pOrgV;
            const int stride = c ? src_->iStrideC : src_->iStrideY;
            for (int y = 0; y < p.height(c); ++y)
                std::memcpy(dst + y * stride, p.plane(c) + size_t(y) * p.width(c), size_t(p.width(c)));
        }
    }

    // What the CTB encoder's per-CTB set-up does for the decision.
    void InitCtb(int ctbX, int ctbY) {
        const int qp = opt_.qp;
        info->iQp = qp;
        info->iQpC = g_ucChromaScale[qp];
        info->iPrevQp = prevQp;
        // The public lambda and prevQp fields let a test override these values before CodeCtb. A
        // lambda of -1 falls back to the SSD table.
        info->iLambda = lambda >= 0 ? lambda : g_lambdaSSD[qp];
        info->iSqrtLambda = g_lambdaSAD[qp];
        H265_GetBaseQuantParam(qp, I_SLICE, &info->tQuantParamY);
        H265_GetBaseQuantParam(info->iQpC, I_SLICE, &info->tQuantParamC);
        info->tCuListHead.bCodedInCtb = false;
        // When QP deltas are off, as with the zeroed param, the delta QP counts as already done.
        info->bDQpDone = !param.bCuQpDelta;
        info->bLeftCtbAvail = ctbX > 0;
        info->bTopCtbAvail = ctbY > 0;
        const bool lastCol = ctbX == param.iPicWidthbyCtb - 1, lastRow = ctbY == param.iPicHeightbyCtb - 1;
        const bool right = lastCol && param.iLastCtbWidth < 64, bottom = lastRow && param.iLastCtbHeight < 64;
        // Example: a partial last column in a full last row gives right=1, bottom=0, so roots_[1]
        // is used.
        info->pRootCu = roots_[(right ? 1 : 0) + (bottom ? 2 : 0)];
        counter->InitModeIntraCostOnCtbStart();
    }

    // Loads, decides and stores CTB (ctbX, ctbY); `between` runs after the
    // decision, before the store (tests look at the CTB's records there).
    void CodeCtb(int ctbX, int ctbY, const std::function<void()>& between = nullptr) {
        const bool lastCol = ctbX == param.iPicWidthbyCtb - 1, lastRow = ctbY == param.iPicHeightbyCtb - 1;
        // Only the bottom CTB row can be shorter than 64 rows, and its height comes from
        // iLastCtbHeight.
        const int rows = lastRow ? param.iLastCtbHeight : 64;
        InitCtb(ctbX, ctbY);
        TCtbCache* cache = info->pCtbCache;
        // Load order: source, the left intra references, then the top lines (only below the first
        // row, since the previous row's store fills them), then the neighbour info. The decision
        // runs only after all of these.
        ctbCacheLoadSrcYuv(cache, src_, ctbX, ctbY, rows);
        if (ctbX > 0) CtbCacheLoadIntraRefLeft(cache);
        if (ctbY > 0) ctbCacheLoadTopLines(cache, btmY_.data(), btmU_.data(), btmV_.data(), ctbX, lastCol);
        CtbCacheLoadNbor(cache, btmNbor_.data(), ctbX, ctbY, lastCol, false);
        ctbMd->processCtb();
        // Record runs before the callback, so `between` already sees this CTB's CUs at the end of
        // cus.
        Record(ctbX, ctbY);
        if (between) between();
        if (codeSyntax) {
            // addr_ is a member, so the pointer stored in info stays valid after this call.
            addr_ = TAddr{ctbX, ctbY, ctbY * param.iPicWidthbyCtb + ctbX, lastCol, lastRow, lastCol && lastRow};
            info->pCurAddr = &addr_;
            EXPECT_EQ(writer->processCtbSbac(), H265_OK);
        }
        // The previous row's bottom lines for this column have already been loaded, so they can be
        // overwritten in place. The last row is skipped because no row below reads it.
        if (!lastRow) ctbCacheStoreBtmLines(cache, btmY_.data(), btmU_.data(), btmV_.data(), btmNbor_.data(), ctbX);
        CtbCacheStoreRecYuv(cache, rec_, ctbX, ctbY, rows);
    }

    void CodePicture(const std::function<void(int, int)>& between = nullptr) {
        cus.clear();
        // CTBs are coded in raster order, matching the CTB index order that CheckLegalIntraPicture
        // requires. The lambda captures x and y by reference, which is fine because CodeCtb calls
        // it before returning.
        for (int y = 0; y < param.iPicHeightbyCtb; ++y)
            for (int x = 0; x < param.iPicWidthbyCtb; ++x) {
                if (between)
                    CodeCtb(x, y, [&] { between(x, y); });
                else
                    CodeCtb(x, y);
            }
    }

    // Ends the slice data written with codeSyntax and returns it.
    std::vector<uint8_t> FinishSlice() {
        // The flush must come before reading getOutPtr, or the final bytes would be missing from
        // the returned span.
        writer->GetEngine()->EncodeFlush();
        EXPECT_FALSE(writer->GetEngine()->isOverflow());
        return std::vector<uint8_t>(bs_.pBufStart, writer->GetEngine()->getOutPtr());
    }

    // The encoder's reconstruction of the picture.
    Planes Reconstruction() const {
        Planes p(param.iPicWidth, param.iPicHeight);
        for (int c = 0; c < 3; ++c) {
            // Only the visible area is copied, leaving out the stride and padding of the reference
            // picture.
            const uint8_t* s = c == 0 ? rec_->pOrgY : c == 1 ? rec_->pOrgU : rec_->pOrgV;
            const int stride = c ? rec_->iStrideC : rec_->iStrideY;
            for (int y = 0; y < p.height(c); ++y)
                std::memcpy(p.plane(c) + size_t(y) * p.width(c), s + y * stride, size_t(p.width(c)));
        }
        return p;
    }

    TEncParam param;
    TCtbInfo* info = nullptr;
    CCtbSbac* writer = nullptr;
    CBitCounterRough* counter = nullptr;
    CEncCtbMD* ctbMd = nullptr;
    Planes source;
    std::vector<CuRecord> cus;
    int prevQp = 30;
    int lambda = -1;  // -1: the table's lambda of the QP
    bool codeSyntax = false;  // code each decided CTB with the syntax writer

private:
    void Record(int ctbX, int ctbY) {
        // The CU list starts after tCuListHead and holds the CTB's chosen CUs in list order. CU
        // positions are CTB-relative, so ctb*64 is added to get picture coordinates.
        for (TCodingUnit* cu = info->tCuListHead.pNextCu; cu; cu = cu->pNextCu) {
            const TMdResult* md = cu->pBestMdRt;
            CuRecord r;
            r.x = ctbX * 64 + cu->ucCuX;
            r.y = ctbY * 64 + cu->ucCuY;
            r.log2 = cu->ucLog2Size;
            r.partMode = md->ucPartMode;
            r.tuLog2 = md->ucTuLog2Size;
            r.qp = cu->cCuQp;
            r.cost = cu->uiBestCost;
            r.inter = md->bInterFlag;
            r.pingY = md->pingpangIdx;
            r.pingC = md->pingpangChromaIdx;
            r.cbf = md->cbf;
            const bool nxn = md->ucPartMode == 3;
            // NxN PUs live in apPuSplit[2] as four consecutive entries. 2Nx2N uses the single
            // pPu2Nx2N.
            const TPredUnit* pus = nxn ? cu->apPuSplit[2] : cu->pPu2Nx2N;
            for (int k = 0; k < 4; ++k) {
                const TPredUnit* pu = pus + (nxn ? k : 0);
                r.lumaModes[k] = pu->cLumaMode;
                r.isMpm[k] = pu->bIsMpm;
                r.mpmIdx[k] = pu->cMpmIdx;
                for (int i = 0; i < 3; ++i) r.mpm[k][i] = pu->acMpm[i];
            }
            // Chroma takes the first PU's chroma mode.
            r.chromaMode = pus->cChromaMode;
            const int depth = nxn ? 1 : 0;
            // Depth 1 gives the four 4x4 luma TUs of an NxN CU. Depth 0 gives the single TU of the
            // CU size.
            const TTransUnit* tus = md->pTuByDepth[depth];
            for (int k = 0; k < (nxn ? 4 : 1); ++k) {
                const TTransUnit* tu = tus + k;
                TbRecord b;
                b.comp = 0;
                b.log2 = tu->ucLog2Size;
                b.x = r.x + tu->ucTuX - cu->ucCuX;
                b.y = r.y + tu->ucTuY - cu->ucCuY;
                // A TU's luma cbf is its masked bit group in cbfY, shifted down by ucCbfShift.
                b.cbf = ((md->cbf.cbfY >> tu->ucCbfShift) & tu->usCbfMask) != 0;
                b.transSkip = tu->abTransSkip[0];
                const int n = 1 << b.log2;
                // Luma levels sit at the TU's coefficient offset, n*n values in raster order.
                b.levels.assign(cu->apCoef[0] + tu->sCoefOffset, cu->apCoef[0] + tu->sCoefOffset + n * n);
                r.blocks.push_back(b);
            }
            // Chroma uses only the first TU: one block per component at half the CU position, with
            // levels from the start of apCoef[c].
            const TTransUnit* tu = tus;
            for (int c = 1; c <= 2; ++c) {
                TbRecord b;
                b.comp = c;
                b.log2 = tu->ucLog2SizeC;
                b.x = r.x / 2;
                b.y = r.y / 2;
                const uint16_t mask = c == 1 ? md->cbf.cbfU : md->cbf.cbfV;
                b.cbf = ((mask >> tu->ucCbfShift) & tu->usCbfMask) != 0;
                b.transSkip = tu->abTransSkip[c];
                const int n = 1 << b.log2;
                b.levels.assign(cu->apCoef[c], cu->apCoef[c] + n * n);
                r.blocks.push_back(b);
            }
            cus.push_back(r);
        }
    }

    RigOptions opt_;
    TAddr addr_;
    TMemPool* pool_ = nullptr;
    std::vector<TCodingUnit> trees_;
    TCodingUnit* roots_[4] = {nullptr, nullptr, nullptr, nullptr};
    TCabacBsBuf bs_;
    YUV* src_ = nullptr;
    YUV* rec_ = nullptr;
    std::vector<uint8_t> btmY_, btmU_, btmV_;
    std::vector<TNborInfo> btmNbor_;
};

// ---- independent intra reconstruction ----

inline int FilterFlag(int mode, int log2) {
    // No smoothing for mode 1 or 4x4 blocks. Otherwise d is the distance from mode 26 or 10,
    // whichever is nearer, and the threshold is 7 for 8x8, 1 for 16x16 and 0 for 32x32. For
    // example, mode 12 gives d=2, filtered at 16x16 but not at 8x8.
    if (mode == 1 || log2 == 2) return 0;
    const int d = std::min(std::abs(mode - 26), std::abs(mode - 10));
    const int thres = log2 == 3 ? 7 : log2 == 4 ? 1 : 0;
    return d > thres;
}

// Rebuilds a picture from CU records in coding order, tracking which samples
// are decoded for the availability of reference samples.
class IntraDecoder {
public:
    // done_ marks decoded samples per component. It starts all zero, so nothing is available
    // before the first block.
    IntraDecoder(int w, int h, int qp) : pic(w, h), qp_(qp) {
        for (int c = 0; c < 3; ++c) done_[c].assign(size_t(pic.width(c)) * pic.height(c), 0);
    }

    void Decode(const std::vector<CuRecord>& cus) {
        for (const CuRecord& cu : cus) {
            for (const TbRecord& b : cu.blocks) {
                int mode;
                if (b.comp) {
                    mode = cu.chromaMode;
                } else {
                    const int half = 1 << (cu.log2 - 1);
                    // An NxN block's PU index comes from its quadrant. For example, a CU at (16,8)
                    // with log2 3 has half 4, so the block at (20,12) gives k = 1 + 2*1 = 3.
                    const int k = cu.partMode == 3 ? ((b.x - cu.x) / half) + 2 * ((b.y - cu.y) / half) : 0;
                    mode = cu.lumaModes[k];
                }
                DecodeBlock(b, mode);
            }
        }
    }

    Planes pic;

private:
    bool Avail(int c, int x, int y) const {
        // A sample is available only inside the picture and once decoded. Because blocks are
        // decoded in coding order, below-left samples not yet reached count as missing.
        if (x < 0 || y < 0 || x >= pic.width(c) || y >= pic.height(c)) return false;
        return done_[c][size_t(y) * pic.width(c) + x] != 0;
    }
    uint8_t At(int c, int x, int y) const { return pic.plane(c)[size_t(y) * pic.width(c) + x]; }

    void DecodeBlock(const TbRecord& b, int mode) {
        const int c = b.comp, n = 1 << b.log2;
        // Reference samples in decoder order: below-left bottom up, the
        // corner, then the top row left to right.
        std::vector<int> val(size_t(4 * n + 1));
        // There are 4n+1 entries: 2n left, the corner, and 2n top.
        std::vector<bool> av(val.size());
        int i = 0;
        for (int k = 2 * n - 1; k >= 0; --k, ++i) {
            av[size_t(i)] = Avail(c, b.x - 1, b.y + k);
            if (av[size_t(i)]) val[size_t(i)] = At(c, b.x - 1, b.y + k);
        }
        av[size_t(i)] = Avail(c, b.x - 1, b.y - 1);
        if (av[size_t(i)]) val[size_t(i)] = At(c, b.x - 1, b.y - 1);
        ++i;
        for (int k = 0; k < 2 * n; ++k, ++i) {
            av[size_t(i)] = Avail(c, b.x + k, b.y - 1);
            if (av[size_t(i)]) val[size_t(i)] = At(c, b.x + k, b.y - 1);
        }
        // If nothing is available, every entry is 128. Otherwise entry 0 takes the first available
        // value, and each missing entry copies the one before it. For example, if only entry 4
        // onward is available, entries 0..3 all get val[4].
        const auto first = std::find(av.begin(), av.end(), true);
        if (first == av.end()) {
            std::fill(val.begin(), val.end(), 128);
        } else {
            if (!av[0]) val[0] = val[size_t(first - av.begin())];
            for (size_t k = 1; k < val.size(); ++k)
                if (!av[k]) val[k] = val[k - 1];
        }
        if (c == 0 && FilterFlag(mode, b.log2)) {
            std::vector<int> f(val);
            // This is a [1 2 1]/4 smoothing with rounding. The two end entries stay unfiltered,
            // and only luma is smoothed.
            for (size_t k = 1; k + 1 < val.size(); ++k) f[k] = (val[k - 1] + 2 * val[k] + val[k + 1] + 2) >> 2;
            val = f;
        }
        // The predictor kernels read the line through its corner: left
        // samples at negative indices, top ones at positive.
        uint8_t line[4 * 64 + 1 + 64];
        // centre sits at offset 160 of a 321-byte line, so indices -2n..2n reach at most 96..224
        // for n=32 and stay inside.
        uint8_t* centre = line + 2 * 64 + 32;
        for (int k = 0; k <= 4 * n; ++k) centre[k - 2 * n] = uint8_t(val[size_t(k)]);
        uint8_t pred[32 * 32];
        // The kernel table is indexed by chroma or luma, block size and mode. The prediction is
        // written with stride 32.
        g_IntraPredFunction[c ? 1 : 0][b.log2 - 2][mode](pred, 32, centre, mode, b.log2, c == 0);

        // Residual: own dequantisation, the kernels' inverse transforms.
        int16_t coef[32 * 32] = {0};
        // Chroma dequantises with the chroma QP taken from g_ucChromaScale.
        const int q = c == 0 ? qp_ : g_ucChromaScale[qp_];
        static const int kLevelScale[6] = {40, 45, 51, 57, 64, 72};
        const int bdShift = b.log2 + 3;
        uint8_t out[32 * 32];
        if (b.cbf) {
            for (int k = 0; k < n * n; ++k) {
                // Dequantisation is level*16*(scale[q%6]<<(q/6)) with rounding, shifted by log2+3
                // and clipped to int16. For example, q=30 on a 4x4 block gives 40<<5 = 1280, and
                // (16*1280 + 16) >> 5 = 640 for level 1.
                const int64_t v = (int64_t(b.levels[size_t(k)]) * 16 * (kLevelScale[q % 6] << (q / 6)) +
                                   (int64_t(1) << (bdShift - 1))) >> bdShift;
                coef[k] = int16_t(std::max<int64_t>(-32768, std::min<int64_t>(32767, v)));
            }
            if (b.transSkip) {
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x) {
                        // The transform-skip residual is (coef*128 + 2048) >> 12. For example, 640
                        // gives 83968 >> 12 = 20, which is added to the prediction and clipped to
                        // 0..255.
                        const int r = (coef[y * n + x] * 128 + (1 << 11)) >> 12;
                        out[y * 32 + x] = uint8_t(std::max(0, std::min(255, pred[y * 32 + x] + r)));
                    }
            } else {
                int16_t tmp[32 * 32];
                // Kind 0 is used only for 4x4 luma. Other sizes map to log2-1: 4x4 chroma 1, 8x8
                // 2, 16x16 3, 32x32 4.
                const int kind = (c == 0 && n == 4) ? 0 : b.log2 - 1;
                g_H265_2dIDct_Func[kind](coef, out, pred, n, 32, 32, tmp);
            }
        } else {
            // Without cbf, the block is the prediction alone.
            for (int y = 0; y < n; ++y) std::memcpy(out + y * 32, pred + y * 32, size_t(n));
        }
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                // Samples past the picture edge are neither written nor marked done, so they stay
                // unavailable as references.
                if (b.x + x >= pic.width(c) || b.y + y >= pic.height(c)) continue;
                pic.plane(c)[size_t(b.y + y) * pic.width(c) + b.x + x] = out[y * 32 + x];
                done_[c][size_t(b.y + y) * pic.width(c) + b.x + x] = 1;
            }
    }

    int qp_;
    std::vector<uint8_t> done_[3];
};

// Z-order index of a 4x4 unit inside a CTB.
inline int ZIndex(int x, int y) {
    // Bits 2..5 of x go to the even bits and those of y to the odd bits. For example, (4,4) gives
    // 3, (8,0) gives 4 and (0,8) gives 8.
    int z = 0;
    for (int b = 0; b < 4; ++b) z |= (((x >> (2 + b)) & 1) << (2 * b)) | (((y >> (2 + b)) & 1) << (2 * b + 1));
    return z;
}

inline void MpmListOf(int a, int b, int out[3]) {
    // a is the left candidate and b the above one. Equal modes below 2 give {0,1,26}. An equal
    // angular mode gives itself and its two neighbours, wrapping within 2..33: a=2 gives {2,33,3}
    // and a=34 gives {34,33,3}.
    if (a == b) {
        if (a < 2) {
            out[0] = 0, out[1] = 1, out[2] = 26;
        } else {
            out[0] = a, out[1] = 2 + ((a + 29) % 32), out[2] = 2 + ((a - 1) % 32);
        }
    } else {
        out[0] = a, out[1] = b;
        // For different candidates, the third entry is mode 0 if neither is 0, else 1 if neither
        // is 1, else 26.
        out[2] = (a != 0 && b != 0) ? 0 : ((a != 1 && b != 1) ? 1 : 26);
    }
}

// Checks that the recorded CUs form a legal quadtree of intra CUs covering
// the picture once, in coding order, with consistent modes, MPM fields, cbf
// flags and QPs.
inline void CheckLegalIntraPicture(const std::vector<CuRecord>& cus, int w, int h) {
    // covered counts uses of each 8x8 unit, the smallest CU. modeMap holds the luma mode of each
    // 4x4 unit and stays -1 until a PU sets it.
    std::vector<int> covered(size_t(w / 8) * (h / 8), 0);
    std::vector<int> modeMap(size_t(w / 4) * (h / 4), -1);
    int lastCtb = -1, lastZ = -1;
    for (const CuRecord& cu : cus) {
        const int n = 1 << cu.log2;
        ASSERT_GE(cu.log2, 3);
        ASSERT_LE(cu.log2, 5) << "intra CUs are 8x8 to 32x32";
        ASSERT_EQ(cu.x % n, 0);
        ASSERT_EQ(cu.y % n, 0);
        ASSERT_LE(cu.x + n, w);
        ASSERT_LE(cu.y + n, h);
        EXPECT_FALSE(cu.inter);
        const int ctb = (cu.y / 64) * ((w + 63) / 64) + cu.x / 64;
        const int z = ZIndex(cu.x % 64, cu.y % 64);
        // CUs must rise strictly by CTB raster index and then by Z-order inside the CTB, so a
        // repeated or out-of-order CU fails here.
        ASSERT_TRUE(ctb > lastCtb || (ctb == lastCtb && z > lastZ)) << "coding order at " << cu.x << "," << cu.y;
        lastCtb = ctb, lastZ = z;
        for (int y = cu.y; y < cu.y + n; y += 8)
            for (int x = cu.x; x < cu.x + n; x += 8) ++covered[size_t(y / 8) * (w / 8) + x / 8];
        if (cu.partMode == 3) {
            ASSERT_EQ(cu.log2, 3);
            EXPECT_EQ(cu.tuLog2, 2);
        } else {
            ASSERT_EQ(cu.partMode, 0);
            EXPECT_EQ(cu.tuLog2, cu.log2);
        }
        const int numPu = cu.partMode == 3 ? 4 : 1;
        const int puSize = cu.partMode == 3 ? 4 : n;
        for (int k = 0; k < numPu; ++k) {
            const int px = cu.x + (k & 1) * 4, py = cu.y + (k >> 1) * 4;
            ASSERT_GE(cu.lumaModes[k], 0);
            ASSERT_LE(cu.lumaModes[k], 34);
            // Candidates: left, and above when in the same CTB row; DC otherwise.
            const int a = px > 0 ? modeMap[size_t(py / 4) * (w / 4) + (px - 1) / 4] : 1;
            // An above neighbour in the previous CTB row is treated as DC. The ASSERT_GE checks
            // below catch a neighbour still at -1, meaning it was not yet coded.
            const int b = (py > 0 && (py - 1) / 64 == py / 64) ? modeMap[size_t((py - 1) / 4) * (w / 4) + px / 4] : 1;
            ASSERT_GE(a, 0);
            ASSERT_GE(b, 0);
            int mpm[3];
            MpmListOf(a, b, mpm);
            for (int i = 0; i < 3; ++i) EXPECT_EQ(cu.mpm[k][i], mpm[i]) << "MPM " << i << " of PU " << k << " at " << px << "," << py;
            const int* hit = std::find(mpm, mpm + 3, cu.lumaModes[k]);
            EXPECT_EQ(cu.isMpm[k] != 0, hit != mpm + 3);
            if (hit != mpm + 3) {
                EXPECT_EQ(cu.mpmIdx[k], hit - mpm);
            }
            for (int y = py; y < py + puSize; y += 4)
                for (int x = px; x < px + puSize; x += 4) modeMap[size_t(y / 4) * (w / 4) + x / 4] = cu.lumaModes[k];
        }
        EXPECT_EQ(cu.chromaMode, cu.lumaModes[0]) << "chroma takes the derived mode";
        for (const TbRecord& b : cu.blocks) {
            const bool any = std::any_of(b.levels.begin(), b.levels.end(), [](int16_t v) { return v != 0; });
            if (b.cbf) {
                EXPECT_TRUE(any) << "cbf set without levels";
            }
            if (b.transSkip) {
                EXPECT_EQ(b.log2, 2) << "transform skip on 4x4 blocks only";
            }
        }
    }
    // Each 8x8 unit must be covered exactly once. Edges that are not a multiple of 8 are not
    // tracked.
    for (size_t i = 0; i < covered.size(); ++i) ASSERT_EQ(covered[i], 1) << "8x8 unit " << i;
}

// Only the first differing sample is reported, to keep the output short. b must have the same
// dimensions as a.
inline void ExpectSamePlanes(const Planes& a, const Planes& b, const char* what) {
    for (int c = 0; c < 3; ++c) {
        for (int y = 0; y < a.height(c); ++y)
            for (int x = 0; x < a.width(c); ++x) {
                const size_t i = size_t(y) * a.width(c) + x;
                if (a.plane(c)[i] != b.plane(c)[i]) {
                    ADD_FAILURE() << what << ": plane " << c << " differs at " << x << "," << y << ": "
                                  << int(a.plane(c)[i]) << " vs " << int(b.plane(c)[i]);
                    return;
                }
            }
    }
}

}  // namespace md_test
