// The group of pictures the encoder cycles through: 1, 2, 4 or 8 pictures in
// a dyadic temporal hierarchy, one TPicInGop entry per position plus the key
// and CRA entries, and the short-term reference picture sets of every
// position (the sets the SPS carries).  Only I and P pictures are coded, in
// input order, so every set holds negative deltas only.
//
// Layout of the one pool block, with G = iGopPicNum:
//   TPicInGop[G + 3]: positions 0..G-1, key entry G, CRA entry G+1, spare G+2
//   ShortTermRefPicSet[G + 4]: positions 0..G-1, key set G (empty), CRA set
//     G+1, spare set G+2 for trimmed sets, working set G+3 (written per
//     picture by the reference manager).  The SPS carries sets 0..G.
#pragma once

#include <cstdint>

#include "ZU265EncDef.h"
#include "memAlloc.h"
#include "refPicSet.h"
#include "sliceType.h"

namespace h265_codec {

struct TPicInGop {
    int32_t iTemporalLayer;
    SLICE_TYPE eSliceType;
    int32_t iPosInGop;
    int32_t iStRpsIdx;   // index of its set, -1 for an explicit set
    int32_t iQpOffset;
    int32_t iLambdaIdx;  // P lambda table and MVD cost set of the picture
    int32_t iNumRefL0;
    int32_t iNumRefL1;
};

class GopStructure {
public:
    // Takes iLog2GopSize and iNonRefTemporalLayer clamped to 0..3,
    // iMaxRefNum clamped to the 16 deltas a set can hold, the preferred-
    // reference rule from bExtraRefNotUsed and the intra period from
    // aiPeriod[0], then builds the tables (see createResult()).
    GopStructure(const TEncConfigExt* cfg, TMemPool* pool);
    ~GopStructure();

    GopStructure(const GopStructure&) = delete;
    GopStructure& operator=(const GopStructure&) = delete;

    // Builds the tables: H265_OK; H265_ERR_NO_MEM when the block cannot be
    // allocated; H265_ERR_FAIL when iMaxRefNum is below what the hierarchy
    // needs (1 for GOPs of 1 and 2 pictures, 2 for 4, 3 for 8) and pictures
    // are predicted.  On failure no tables exist.
    uint32_t create();
    // Releases the block and clears the table pointers.
    void destroy();
    // Result of the construction's create().
    uint32_t createResult() const { return m_createResult; }

    // The key entry when isKey is set, else the entry of pos modulo the GOP.
    TPicInGop* getPicInGop(unsigned pos, bool isKey) const;
    // The spare set G + 2.
    ShortTermRefPicSet* getSelfDefineRpsArray();
    // The set of the picture at pos (key set for I slices) and its index in
    // idx; when it reaches below minPos, a copy trimmed to the deltas that
    // stay at or above minPos is made in the spare set and idx is -1.
    ShortTermRefPicSet* getShortTermRps(SLICE_TYPE sliceType, unsigned pos, unsigned minPos,
                                        int& idx);
    // For an I slice idx becomes the key set's index; otherwise unchanged.
    void getCurrPicRpsIdx(ShortTermRefPicSet* rps, SLICE_TYPE sliceType, unsigned pos,
                          unsigned minPos, int& idx);
    // Codes set rps (an element of the set array after the first) as a
    // prediction from the set before it with deltaRps, aiming at the target
    // deltas[0..count-1], in the order of the standard's inter-RPS
    // derivation.  H265_ERR_FAIL when rps is not a predictable element or
    // the reference set is too large for the flag arrays.
    uint32_t fillRpsByPrediction(ShortTermRefPicSet* rps, int deltaRps, const int8_t* deltas,
                                 int count);

    TMemPool* pMemPool;
    TPicInGop* pPicInGopTab;
    ShortTermRefPicSet* pRpsTab;
    int32_t iLog2GopSize;
    int32_t iGopPicNum;
    int32_t iNonRefTemporalLayer;
    int32_t iMaxRefNum;
    uint8_t bPreferredRefOnly;
    int32_t iIntraPeriod;
    int8_t acMaxDecPicBuf[4];    // decoded-picture buffering per temporal layer
    int8_t acNumReorderPics[4];  // all 0: pictures are coded in input order

private:
    void fillGopDefault();
    void fillRpsForIdr();
    void fillRpsForCra();
    void fillRpsForP(int pos);
    uint32_t fillRpsForP();
    void saveDeltaPoc(ShortTermRefPicSet* rps, int candidate, int j, const int8_t* deltas,
                      int count, int& k, int& q);

    uint32_t m_createResult;
};

}  // namespace h265_codec
