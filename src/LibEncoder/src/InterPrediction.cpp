// Motion compensation of one prediction unit (see InterPrediction.h).
#include "InterPrediction.h"

#include "encParam.h"
#include "interpolation.h"
#include "picBuffer.h"
#include "picBufferRefPicture.h"
#include "pixel.h"
#include "refManager.h"

namespace h265_codec {

namespace {

// Luma filter reach around a sample is 3 positions before and 4 after. A separable pass over h
// rows therefore needs h + 7 source rows, and the same values set the luma margins of
// ClampRefBlockPos.
constexpr int kLumaTapsBefore = 3, kLumaTapsAfter = 4;
// Chroma filter reach is 1 position before and 2 after, so a two-pass chroma block needs h + 3
// intermediate rows.
constexpr int kChromaTapsBefore = 1, kChromaTapsAfter = 2;
// Predictions go into CTB-wide buffers, so every destination stride is the CTB width, not the PU
// width.
constexpr int kPredStrideY = kCtbSize;
constexpr int kPredStrideC = kCtbSizeC;

// The scratch area for the two-pass filters shares storage with the first sub-sample plane of the
// cache. Any two-pass call overwrites whatever that plane held.
int16_t* interpTmp(TCtbCache* cache) { return reinterpret_cast<int16_t*>(cache->aSubPelPlane[0]); }

// The list, reference picture and vector a PU predicts from.
struct PuMotion {
    // 0 selects list 0 and 1 selects list 1; the value also indexes the per-list sub-sample data
    // held in tME.
    int list;
    YUV* ref;
    // Components are in quarter luma samples: >> 2 gives the whole-sample part and & 3 the
    // fraction. With both chroma dimensions halved, the same value reads as eighths of a chroma
    // sample (& 7).
    int mvx, mvy;
};

// Bit 1 of cInterDir picks the list: 1 gives list 0 and 2 gives list 1 (3 would also give list 1).
// Only that list's index and vector are read, and refIdx must address a filled entry of the chosen
// list.
PuMotion puMotion(TEncParam* param, const TPredUnit* pu) {
    PuMotion m;
    m.list = pu->cInterDir >> 1;
    const TRefListLX* lists = param->pRefPicList;
    const int refIdx = m.list ? pu->cRefIdxL1 : pu->cRefIdx;
    const MVType mv = m.list ? pu->mvL1 : pu->mv;
    m.ref = (m.list ? lists->apRefPicL1 : lists->apRefPicL0)[refIdx]->pYuv;
    m.mvx = mv.x;
    m.mvy = mv.y;
    return m;
}

// Example with iAbsX = 16 and mvx = -5: mvx >> 2 = -2, (16 - 2) >> 1 = 7 and phase -5 & 7 = 3, so
// chroma x is 7 + 3/8, which equals 8 - 5/8. For an even iAbsX, halving the summed luma position
// equals iAbsX / 2 + (mvx >> 3).
void interpolateChromaOfPu(uint8_t** dst, const TPredUnit* pu, const PuMotion& m, int16_t* tmp) {
    const YUV* ref = m.ref;
    // Arithmetic shifts: negative vectors round towards minus infinity.
    int xc = (pu->iAbsX + (m.mvx >> 2)) >> 1;
    int yc = (pu->iAbsY + (m.mvy >> 2)) >> 1;
    // The chroma block is half the PU in each dimension. For example, a 16x8 PU gives log2 {3, 2},
    // an 8x4 block.
    const TBlock log2Size = {pu->ucLog2Width - 1, pu->ucLog2Height - 1};
    ClampRefBlockPos(xc, yc, log2Size.width, log2Size.height, ref->iWidth >> 1, ref->iHeight >> 1,
                     kChromaTapsBefore, kChromaTapsAfter);
    // The low three bits are non-negative even for negative vectors, so the phase is always 0..7.
    const TBlock phase = {m.mvx & 7, m.mvy & 7};
    // Cb and Cr share iStrideC, so one offset addresses the block in both planes.
    const intptr_t offset = intptr_t(xc) + intptr_t(yc) * ref->iStrideC;
    // The index is 0 for a whole-sample vector, 1 for a horizontal fraction only, 2 for vertical
    // only and 3 for both, matching the table order below.
    g_InterpolateChroma_funcs[(phase.width != 0) + 2 * (phase.height != 0)](
        dst[1], dst[2], kPredStrideC, ref->pOrgU + offset, ref->pOrgV + offset, ref->iStrideC, log2Size, phase, tmp);
}

}  // namespace

// Clamping the origin leaves the prediction unchanged as long as the planes hold replicated edge
// samples out to the clamped block's filter reach. The block at maxX reads only columns >= picW -
// 1, and the block at minX only columns <= 0. Example for luma with picW = 64 and an 8-wide block:
// maxX = 66 and minX = -11, so x = 100 becomes 66 and x = -20 becomes -11.
void ClampRefBlockPos(int& x, int& y, int log2W, int log2H, int picW, int picH, int before, int after) {
    const int w = 1 << log2W, h = 1 << log2H;
    // Beyond the right (bottom) edge every column (row) from picW - 1 on reads
    // the edge sample; beyond the left (top) edge every one up to 0 does.
    const int maxX = picW - 1 + before, minX = -(w - 1 + after);
    const int maxY = picH - 1 + before, minY = -(h - 1 + after);
    x = x > maxX ? maxX : (x < minX ? minX : x);
    y = y > maxY ? maxY : (y < minY ? minY : y);
}

// ---- block interpolators -------------------------------------------------------

void InterpolateLuma_00(uint8_t* dst, int dstStride, uint8_t* src, int srcStride, const TBlock& log2Size,
                        const TBlock&, int16_t*) {
    // A whole-sample vector needs only a copy. The copy table is indexed by log2 width - 1, so a
    // 4-wide block uses entry 1 and a 2-wide chroma block entry 0.
    g_blkcpy_u8_funcs[log2Size.width - 1](dst, src, dstStride, srcStride, 1 << log2Size.height);
}

// One-pass filters receive the block's whole-sample origin and reach their taps before and after
// it themselves.
void InterpolateLuma_frac_x(uint8_t* dst, int dstStride, uint8_t* src, int srcStride, const TBlock& log2Size,
                            const TBlock& phase, int16_t*) {
    g_InterpolateLumaHor8to8_func(dst, dstStride, src, srcStride, 1 << log2Size.width, 1 << log2Size.height,
                                  phase.width);
}

void InterpolateLuma_frac_y(uint8_t* dst, int dstStride, uint8_t* src, int srcStride, const TBlock& log2Size,
                            const TBlock& phase, int16_t*) {
    g_InterpolateLumaVer8to8_func(dst, dstStride, src, srcStride, 1 << log2Size.width, 1 << log2Size.height,
                                  phase.height);
}

// Separable filter: the horizontal pass writes h + 7 rows of 16-bit intermediates into tmp, so
// nothing is rounded to 8 bits between the passes. For h = 16, 23 rows of kInterpTmpStride samples
// must fit in tmp.
void InterpolateLuma_frac_xy(uint8_t* dst, int dstStride, uint8_t* src, int srcStride, const TBlock& log2Size,
                             const TBlock& phase, int16_t* tmp) {
    const int w = 1 << log2Size.width, h = 1 << log2Size.height;
    // The vertical pass needs 3 rows above and 4 below the block.
    g_InterpolateLumaHor8to16_func(tmp, kInterpTmpStride, src - kLumaTapsBefore * srcStride, srcStride, w,
                                   h + kLumaTapsBefore + kLumaTapsAfter, phase.width);
    // Starting kLumaTapsBefore rows into tmp lines output row 0 up with the block's first row.
    g_InterpolateLumaVer16to8_func(dst, dstStride, tmp + kLumaTapsBefore * kInterpTmpStride, kInterpTmpStride, w, h,
                                   phase.height);
}

// Chroma variants handle Cb and Cr together, since both planes share size, strides and phase
// through one vector.
void InterpolateChroma_00(uint8_t* dstCb, uint8_t* dstCr, int dstStride, uint8_t* srcCb, uint8_t* srcCr,
                          int srcStride, const TBlock& log2Size, const TBlock&, int16_t*) {
    const BlockCopyU8Func copy = g_blkcpy_u8_funcs[log2Size.width - 1];
    copy(dstCb, srcCb, dstStride, srcStride, 1 << log2Size.height);
    copy(dstCr, srcCr, dstStride, srcStride, 1 << log2Size.height);
}

void InterpolateChroma_frac_x(uint8_t* dstCb, uint8_t* dstCr, int dstStride, uint8_t* srcCb, uint8_t* srcCr,
                              int srcStride, const TBlock& log2Size, const TBlock& phase, int16_t*) {
    const int w = 1 << log2Size.width, h = 1 << log2Size.height;
    g_InterpolateChromaHor8to8_func(dstCb, dstStride, srcCb, srcStride, w, h, phase.width);
    g_InterpolateChromaHor8to8_func(dstCr, dstStride, srcCr, srcStride, w, h, phase.width);
}

void InterpolateChroma_frac_y(uint8_t* dstCb, uint8_t* dstCr, int dstStride, uint8_t* srcCb, uint8_t* srcCr,
                              int srcStride, const TBlock& log2Size, const TBlock& phase, int16_t*) {
    const int w = 1 << log2Size.width, h = 1 << log2Size.height;
    g_InterpolateChromaVer8to8_func(dstCb, dstStride, srcCb, srcStride, w, h, phase.height);
    g_InterpolateChromaVer8to8_func(dstCr, dstStride, srcCr, srcStride, w, h, phase.height);
}

// Cb and Cr reuse one scratch area, so the Cb vertical pass must finish before the Cr horizontal
// pass overwrites it. Each intermediate starts one row above its plane's block.
void InterpolateChroma_frac_xy(uint8_t* dstCb, uint8_t* dstCr, int dstStride, uint8_t* srcCb, uint8_t* srcCr,
                               int srcStride, const TBlock& log2Size, const TBlock& phase, int16_t* tmp) {
    const int w = 1 << log2Size.width, h = 1 << log2Size.height;
    const int rows = h + kChromaTapsBefore + kChromaTapsAfter;
    g_InterpolateChromaHor8to16_func(tmp, kInterpTmpStride, srcCb - srcStride, srcStride, w, rows, phase.width);
    g_InterpolateChromaVer16to8_func(dstCb, dstStride, tmp + kInterpTmpStride, kInterpTmpStride, w, h, phase.height);
    g_InterpolateChromaHor8to16_func(tmp, kInterpTmpStride, srcCr - srcStride, srcStride, w, rows, phase.width);
    g_InterpolateChromaVer16to8_func(dstCr, dstStride, tmp + kInterpTmpStride, kInterpTmpStride, w, h, phase.height);
}

// Output keeps 16-bit precision. The whole-sample case widens samples through
// g_InterpCopy8to16_funcs, and the fractional cases use the 8-to-16 and 16-to-16 filters.
void InterpolateLumaBi_00(int16_t* dst, int dstStride, uint8_t* src, int srcStride, const TBlock& log2Size,
                          const TBlock&, int16_t*) {
    g_InterpCopy8to16_funcs[log2Size.width - 1](dst, src, dstStride, srcStride, 1 << log2Size.height);
}

void InterpolateLumaBi_frac_x(int16_t* dst, int dstStride, uint8_t* src, int srcStride, const TBlock& log2Size,
                              const TBlock& phase, int16_t*) {
    g_InterpolateLumaHor8to16_func(dst, dstStride, src, srcStride, 1 << log2Size.width, 1 << log2Size.height,
                                   phase.width);
}

void InterpolateLumaBi_frac_y(int16_t* dst, int dstStride, uint8_t* src, int srcStride, const TBlock& log2Size,
                              const TBlock& phase, int16_t*) {
    g_InterpolateLumaVer8to16_func(dst, dstStride, src, srcStride, 1 << log2Size.width, 1 << log2Size.height,
                                   phase.height);
}

// Same separable scheme as InterpolateLuma_frac_xy, except that the vertical pass also stays at 16
// bits.
void InterpolateLumaBi_frac_xy(int16_t* dst, int dstStride, uint8_t* src, int srcStride, const TBlock& log2Size,
                               const TBlock& phase, int16_t* tmp) {
    const int w = 1 << log2Size.width, h = 1 << log2Size.height;
    g_InterpolateLumaHor8to16_func(tmp, kInterpTmpStride, src - kLumaTapsBefore * srcStride, srcStride, w,
                                   h + kLumaTapsBefore + kLumaTapsAfter, phase.width);
    g_InterpolateLumaVer16to16_func(dst, dstStride, tmp + kLumaTapsBefore * kInterpTmpStride, kInterpTmpStride, w, h,
                                    phase.height);
}

void InterpolateChromaBi_00(int16_t* dstCb, int16_t* dstCr, int dstStride, uint8_t* srcCb, uint8_t* srcCr,
                            int srcStride, const TBlock& log2Size, const TBlock&, int16_t*) {
    const InterpCopy8to16Func copy = g_InterpCopy8to16_funcs[log2Size.width - 1];
    copy(dstCb, srcCb, dstStride, srcStride, 1 << log2Size.height);
    copy(dstCr, srcCr, dstStride, srcStride, 1 << log2Size.height);
}

void InterpolateChromaBi_frac_x(int16_t* dstCb, int16_t* dstCr, int dstStride, uint8_t* srcCb, uint8_t* srcCr,
                                int srcStride, const TBlock& log2Size, const TBlock& phase, int16_t*) {
    const int w = 1 << log2Size.width, h = 1 << log2Size.height;
    g_InterpolateChromaHor8to16_func(dstCb, dstStride, srcCb, srcStride, w, h, phase.width);
    g_InterpolateChromaHor8to16_func(dstCr, dstStride, srcCr, srcStride, w, h, phase.width);
}

void InterpolateChromaBi_frac_y(int16_t* dstCb, int16_t* dstCr, int dstStride, uint8_t* srcCb, uint8_t* srcCr,
                                int srcStride, const TBlock& log2Size, const TBlock& phase, int16_t*) {
    const int w = 1 << log2Size.width, h = 1 << log2Size.height;
    g_InterpolateChromaVer8to16_func(dstCb, dstStride, srcCb, srcStride, w, h, phase.height);
    g_InterpolateChromaVer8to16_func(dstCr, dstStride, srcCr, srcStride, w, h, phase.height);
}

void InterpolateChromaBi_frac_xy(int16_t* dstCb, int16_t* dstCr, int dstStride, uint8_t* srcCb, uint8_t* srcCr,
                                 int srcStride, const TBlock& log2Size, const TBlock& phase, int16_t* tmp) {
    const int w = 1 << log2Size.width, h = 1 << log2Size.height;
    const int rows = h + kChromaTapsBefore + kChromaTapsAfter;
    g_InterpolateChromaHor8to16_func(tmp, kInterpTmpStride, srcCb - srcStride, srcStride, w, rows, phase.width);
    g_InterpolateChromaVer16to16_func(dstCb, dstStride, tmp + kInterpTmpStride, kInterpTmpStride, w, h,
                                      phase.height);
    g_InterpolateChromaHor8to16_func(tmp, kInterpTmpStride, srcCr - srcStride, srcStride, w, rows, phase.width);
    g_InterpolateChromaVer16to16_func(dstCr, dstStride, tmp + kInterpTmpStride, kInterpTmpStride, w, h,
                                      phase.height);
}

// Each table is indexed by (horizontal fraction != 0) + 2 * (vertical fraction != 0), so the entry
// order must stay whole, x, y, xy.
const InterpLumaBlockFunc g_InterpolateLuma_funcs[4] = {InterpolateLuma_00, InterpolateLuma_frac_x,
                                                        InterpolateLuma_frac_y, InterpolateLuma_frac_xy};
const InterpChromaBlockFunc g_InterpolateChroma_funcs[4] = {InterpolateChroma_00, InterpolateChroma_frac_x,
                                                            InterpolateChroma_frac_y, InterpolateChroma_frac_xy};
const InterpLumaBiBlockFunc g_InterpolateLumaBi_funcs[4] = {InterpolateLumaBi_00, InterpolateLumaBi_frac_x,
                                                            InterpolateLumaBi_frac_y, InterpolateLumaBi_frac_xy};
const InterpChromaBiBlockFunc g_InterpolateChromaBi_funcs[4] = {
    InterpolateChromaBi_00, InterpolateChromaBi_frac_x, InterpolateChromaBi_frac_y, InterpolateChromaBi_frac_xy};
// Only entries 1 and 2 hold a function, both InterpolatePu; entries 0 and 3 are null and must not
// be called.
const InterpolatePuFunc g_interpolationPuFuncs[4] = {nullptr, InterpolatePu, InterpolatePu, nullptr};

// ---- PU functions ----------------------------------------------------------------

void InterpolatePu(uint8_t** dst, TEncParam* param, TPredUnit* pu, TCtbCache* cache) {
    const PuMotion m = puMotion(param, pu);
    const YUV* ref = m.ref;
    int16_t* tmp = interpTmp(cache);
    int xi = pu->iAbsX + (m.mvx >> 2);
    int yi = pu->iAbsY + (m.mvy >> 2);
    const TBlock log2Size = {pu->ucLog2Width, pu->ucLog2Height};
    ClampRefBlockPos(xi, yi, log2Size.width, log2Size.height, ref->iWidth, ref->iHeight, kLumaTapsBefore,
                     kLumaTapsAfter);
    const TBlock phase = {m.mvx & 3, m.mvy & 3};
    // The source pointer is the clamped whole-sample origin; the fractional filters read their
    // taps around it.
    g_InterpolateLuma_funcs[(phase.width != 0) + 2 * (phase.height != 0)](
        dst[0], kPredStrideY, ref->pOrgY + intptr_t(xi) + intptr_t(yi) * ref->iStrideY, ref->iStrideY, log2Size,
        phase, tmp);
    // Chroma runs after luma, so reusing tmp cannot disturb the luma result already in dst[0].
    interpolateChromaOfPu(dst, pu, m, tmp);
}

// Luma prediction without filtering. A fractional vector copies from a sub-sample plane already in
// the cache, chosen by tME's plane index and offset for this list, so those must match the PU's
// vector. A whole-sample vector reads the reference picture directly.
void InterpolatePuLumaCopyLuma(uint8_t* dstY, TEncParam* param, TPredUnit* pu, TCtbCache* cache, tME* me) {
    const PuMotion m = puMotion(param, pu);
    const uint8_t* src;
    int srcStride;
    if ((m.mvx & 3) || (m.mvy & 3)) {
        src = cache->aSubPelPlane[0] + me->acSubPelPlane[m.list] * kSubPelPlaneBytes + me->aiSubPelOffset[m.list];
        // Rows in the sub-sample plane are twice the PU width apart, e.g. 32 bytes for a 16-wide
        // PU.
        srcStride = 1 << (pu->ucLog2Width + 1);
    } else {
        const YUV* ref = m.ref;
        int xi = pu->iAbsX + (m.mvx >> 2);
        int yi = pu->iAbsY + (m.mvy >> 2);
        // This is the same clamp InterpolatePu uses, so for a whole-sample vector both read the
        // same block.
        ClampRefBlockPos(xi, yi, pu->ucLog2Width, pu->ucLog2Height, ref->iWidth, ref->iHeight, kLumaTapsBefore,
                         kLumaTapsAfter);
        src = ref->pOrgY + intptr_t(xi) + intptr_t(yi) * ref->iStrideY;
        srcStride = ref->iStrideY;
    }
    g_blkcpy_u8_funcs[pu->ucLog2Width - 1](dstY, src, kPredStrideY, srcStride, 1 << pu->ucLog2Height);
}

void InterpolatePuCopyLuma(uint8_t** dst, TEncParam* param, TPredUnit* pu, TCtbCache* cache, tME* me) {
    // The luma copy comes first: the chroma step overwrites the start of the
    // sub-sample area with its intermediate rows.
    InterpolatePuLumaCopyLuma(dst[0], param, pu, cache, me);
    // Motion is derived again here because the luma step does not return it.
    interpolateChromaOfPu(dst, pu, puMotion(param, pu), interpTmp(cache));
}

}  // namespace h265_codec
