// TEncRateControl: the encoder's rate controller.  It holds the bit budget
// and the statistics of the frames and CTBs coded so far, and
//   - sets itself up from the configuration (create, hm_ratecontrol_init);
//   - measures each picture's complexity on 64x64 blocks and chooses the
//     frame QP from it and the budget (rc_frame_start);
//   - proposes the QP of every CTB from the bits left and books each coded
//     CTB (rc_slice_cu_estimate_qscale, rc_slice_cu_end);
//   - gives every 16x16 block an adaptive-quantisation offset from its AC
//     energy and turns a CTB's offsets into its QP (rc_calc_adaptive_quant_frame,
//     rc_calc_qp_for_cu);
//   - books every coded frame and, under APP_TYPE_REENCODE, runs a buffer
//     model that may ask for the picture to be dropped or coded again
//     (rc_frame_end, update_vbv).
// The encoder calls, per picture: rc_calc_adaptive_quant_frame (quality
// factor above 0), rc_frame_start (rate-controlled types), per CTB the
// estimate, rc_calc_qp_for_cu and the booking, setPRec (APP_TYPE_REENCODE),
// rc_frame_end.  The object has no lock: the per-CTB calls must not run at
// the same time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "RcBase.h"
#include "ZU265EncDef.h"
#include "encParam.h"
#include "sliceType.h"

namespace h265_codec {

struct TInputPic;
struct TAddr;
struct YUV;

// Quantiser scale of a QP and back: qscale = 0.85 * 2^((QP - 12) / 6).
double RcQp2Qscale(double qp);
// 12 + 6 * log2(qscale / 0.85), as a real number.
double RcQscale2QpReal(double qscale);
// The same truncated toward zero, kept to -1000..1000 (a scale of 0, an
// infinite or a NaN scale give the nearer end, NaN the lower one).
int32_t RcQscale2Qp(double qscale);

// v truncated toward zero and kept inside the int32 range (NaN gives 0), for
// the controller's real-to-integer steps, which must not overflow whatever
// the sizes and bit counts.
inline int32_t RcTruncInt32(double v) {
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Energy measures of adaptive quantisation.
// Sum of the n x n samples in the low 32 bits, sum of their squares in the
// high 32 bits; 0 for n <= 0.
uint64_t pixel_var(const uint8_t* block, long stride, int n);
// Sum of squares minus the squared sum over the block size: luma (plane 0)
// 16x16, shift 8; chroma (plane 1, 2) 8x8, shift 6.
uint32_t acEnergyPlane(const uint8_t* block, long stride, int plane);
// The luma 16x16 block at (x, y) of the input picture plus both 8x8 chroma
// blocks at (x / 2, y / 2).
uint32_t acEnergyCu(const TInputPic* pic, unsigned x, unsigned y);

// Cost estimators of the picture analysis (the intra estimate and the
// rate-control diamond search); replaceable, e.g. by tests.
typedef uint32_t (*RcIntraCostFunc)(uint8_t* pic, int32_t picStride, uint8_t* block, int32_t blockStride, uint8_t* pred,
                                    int32_t predStride, int32_t left, int32_t top);
typedef int32_t (*RcInterCostFunc)(uint8_t* ref, int32_t refStride, uint8_t* src, int32_t srcStride, int32_t rows,
                                   int32_t x, int32_t y, int32_t& mvX, int32_t& mvY);

typedef void* (*RcArrayAllocFunc)(size_t count, size_t size);

// A luma plane as the analysis reads it.
struct TRcPlane {
    uint8_t* pOrg;  // first visible sample
    int32_t iStride;
    int32_t iWidth;   // samples readable from pOrg: columns -iPadX .. iWidth + iPadX - 1
    int32_t iHeight;  // rows -iPadY .. iHeight + iPadY - 1
    int32_t iPadX;
    int32_t iPadY;
};

constexpr int kRcMinBlockCostCap = 1000;  // block-cost entries kept at least

class TEncRateControl {
public:
    TEncRateControl();
    ~TEncRateControl();
    TEncRateControl(const TEncRateControl&) = delete;
    TEncRateControl& operator=(const TEncRateControl&) = delete;

    // Set-up from the configuration (frame rate truncated to an integer, the
    // frame QP and the period are not used, bit rate in kbit/s).  Keeps the
    // statistics of earlier pictures.  H265_OK, or H265_ERR_NO_MEM (after
    // "ERROR: bad pointer") when the block-cost or adaptive-quantisation
    // arrays cannot be made.
    uint32_t create(int frameRate, int frameQp, int minQp, int maxQp, int width, int height, int period, int gopSize,
                    int bitRateKbps, int sliceCount);
    // The reconstruction of the picture just coded (APP_TYPE_REENCODE).
    void setPRec(YUV* rec) { m_pPrevRecYuv = rec; }
    // Block count from the picture's buffer, CTB QP bounds; clears m_NeedInit.
    void hm_ratecontrol_init(TInputPic* pic, int unused);

    // Frame QP into m_FrameQP: against ref (null for I pictures) ...
    void rc_frame_start(TInputPic* pic, int poc, YUV* ref);
    // ... or, under APP_TYPE_REENCODE, against the previous reconstruction.
    void rc_frame_start(TInputPic* pic, int poc);
    void hm_frame_estimate_qscale(TInputPic* pic, YUV* ref);
    // Fills m_BlockCost, adds to m_FrameCost; returns the sum of the costs
    // measured (blocks that copy a neighbour's cost are not in it).
    double hm_rc_analyse_slice(TInputPic* pic, SLICE_TYPE type, YUV* ref);

    // QP of the CTB at raster address ctbAddr into m_CtbQP; returns it.  The
    // CTB's block cost is read at its address, so wavefront rows may ask out
    // of raster order; -1 takes the CTB after the ones booked so far.
    int rc_slice_cu_estimate_qscale(TInputPic* pic, int slice, int ctbAddr = -1);
    // Books the coded CTB at ctbAddr (-1 as above): `bits` bits at qp; the
    // complexity left loses that CTB's block cost.  Returns 0.
    int rc_slice_cu_end(TInputPic* pic, int bits, int slice, int qp, int ctbAddr = -1);

    // Adaptive-quantisation offsets of every 16x16 block of the picture.
    void rc_calc_adaptive_quant_frame(TInputPic* pic);
    // baseQp + the mean offset of the CTB's 16x16 blocks, rounded, 0..51.
    int32_t rc_calc_qp_for_cu(TAddr* ctb, double baseQp);

    // Books the coded picture (bits) with the header bits reserved per picture.
    void rc_frame_end(TInputPic* pic, int bits, int headerBits);
    // The APP_TYPE_REENCODE buffer model; sets the re-encode results.
    void update_vbv(int bits);

    uint8_t m_NeedInit;
    int32_t m_Width, m_Height;
    int32_t m_FrameCount;
    int32_t m_SliceCount;
    int32_t m_PrevQP;
    int32_t m_FrameQP;
    int32_t m_FrameRate;
    int32_t m_MinQP, m_MaxQP;
    double m_BitRate;
    double m_BitsPerFrame;
    double m_IFrameRatio, m_PFrameRatio;
    double m_BitOverflow;
    double m_RateFactor;
    double m_CplxEq;
    int32_t m_LastAvgQP;
    int32_t m_BlockCount;
    double m_TargetBits;
    double m_RemainBits;
    double m_OverflowRatio;
    double m_BitsPerCostLeft;
    double m_BitsPerCost;
    double m_CostLeft;
    double m_FrameBudget;
    double m_FrameCost;
    double m_Qscale;
    int32_t m_SliceQP;
    int32_t m_CtbBits;
    int32_t m_CtbMaxQP, m_CtbMinQP;
    int32_t m_CtbCount;
    double m_CtbWanted;
    double m_SliceShare;
    int32_t m_CtbQpSum;
    int32_t m_CtbQP;
    int32_t m_LastCtbQP;
    double m_CplxrSum;
    int32_t m_WantedBits;
    double m_TotalBits;
    double m_CplxSum, m_CplxCount;
    double m_BlurredCplx;
    int32_t m_AppType;
    int32_t m_IFrameExcess;
    int32_t m_HeaderBits[2];  // [0] I pictures, [1] P pictures
    int32_t* m_BlockCost;     // per 64x64 block in raster order, m_BlockCostCap entries
    float* m_pAqActivity;     // per 16x16 block, m_AqCap entries
    float* m_pAqOffset;
    uint8_t m_ReEncFrameFlag;
    uint8_t m_ReEncRaised;
    int32_t m_ReEncFrameDetaQP;
    int32_t m_VbvLevel;
    int32_t m_ReEncFrameType;
    int32_t m_DropCount;
    YUV* m_pPrevRecYuv;  // not owned

    // Sizes of the owned arrays, and whether rc_frame_start opened the
    // current picture (the per-CTB estimate has nothing to work from
    // otherwise: the fixed-QP types then keep the minimum QP).
    int32_t m_BlockCostCap;
    int32_t m_AqCap;
    uint8_t m_FrameOpen;

    RcIntraCostFunc m_pfIntraCost;
    RcInterCostFunc m_pfInterCost;
    // Makes the owned arrays (calloc's contract); replaceable, e.g. by tests
    // of allocation failures.
    RcArrayAllocFunc m_pfArrayAlloc;

private:
    bool ensureBlockCostCap(int32_t n);
    bool ensureAqCap(int32_t n);
    // Cost of one measured 64x64 block (the smaller of intra and inter, at
    // least 4).  scratch: 4096-byte block copy, 1024-byte prediction, and
    // room for the edge-replicated neighbourhoods of blocks at the border.
    int32_t hm_cu_cost(const TRcPlane& src, SLICE_TYPE type, int block, unsigned cols, const TRcPlane* ref,
                       uint8_t* scratch);
};

}  // namespace h265_codec
