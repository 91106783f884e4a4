// CEncSao: chooses the SAO parameters of each CTB by rate-distortion cost.
// For luma, and jointly for Cb and Cr, it weighs off, edge offset class 0
// (left/right neighbours), edge offset class 1 (above/below) and band offset
// (four consecutive bands), each with offsets of magnitude up to 3, and then
// taking over the whole record of the left or upper CTB (merge).  The
// distortion change of an offset o on n samples whose (source -
// reconstruction) sum is s is (n o - 2 s) o; rates are counted in bins and
// weighed with the SAO lambda of the CTB's QP.  Statistics come from the
// deblocked, not yet SAO-filtered reconstruction in the picture against the
// source in the CTB cache, over a region that leaves out the CTB's first row
// and column and the last rows and columns later deblocking may still change.
//
// CTBs cut by the picture's right edge, and CTBs of a last row below 32
// samples, stay off (and merge with an off neighbour when one exists).
// All costs are signed 32-bit; nothing is allocated.
#pragma once

#include <cstdint>

#include "saoParam.h"

namespace h265_codec {

struct TEncParam;
struct TCtbInfo;

class CEncSao {
public:
    CEncSao(TEncParam* param, TCtbInfo* ctbInfo, TSaoParam* saoParam);

    // Takes over the last CTB column's width and last CTB row's height.
    void reconfig();
    // Decides the CTB at pCurAddr of the CTB info and fills its record.
    void modeDecisionCtb();

    void modeDecisionDisable();
    void modeDecisionBoEo01Y();
    void modeDecisionBoEo01UV();
    void statBoEo01(int component);
    void calcRDcostEoY(int edgeClass);
    void calcRDcostEoUV(int edgeClass);
    void calcRDcostBoY();
    void calcRDcostBoUV();
    // Best edge offsets of one component and class; returns their cost.
    int EoTypeDistEstimation(int component, int edgeClass, int offsets[4]);
    // Best band offsets of every band and the best run of four; returns its
    // cost, bandPosition receives its first band.
    int BoTypeDistEstimation(int component, int& bandPosition, int offsets[32]);
    // Refines offset (the initial estimate on entry) down towards zero; cost
    // holds the cost of offset 0 on entry and the best cost on return.
    void estIterOffset(int typeFlag, int& offset, int count, int diffSum, int& cost);
    void checkRDCostY(int type, int cost, int bandPosition, const int offsets[4]);
    void checkRDCostUV(int type, int cost, int bandPositionCb, int bandPositionCr, const int offsetsCb[4],
                       const int offsetsCr[4]);
    // Distortion change the neighbour's parameters bring to this CTB.
    int CheckMerge(const TSaoParam* neighbour);

    int32_t m_aiBoCount[3][32];
    int32_t m_aiEoCount[3][4][5];
    int32_t m_aiBoDiff[3][32];
    int32_t m_aiEoDiff[3][4][5];
    TEncParam* m_pEncParam;
    TCtbInfo* m_pCtbInfo;
    uint8_t* m_apSrc[3];
    TSaoParam* m_pSaoParam;
    TSaoParam* m_pCurSaoParam;
    int32_t m_iLambda;
    int32_t m_iBestCostY;
    int32_t m_iBestCostC;
    int32_t m_bLastCtbRow;
    int32_t m_bPartialLastCol;
    int32_t m_bShortLastRow;
};

}  // namespace h265_codec
