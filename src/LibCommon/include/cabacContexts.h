// CABAC context variables: the encoder's 185-byte context index order, the
// process-wide initial-state table by slice type and QP, and the engine base
// class that starts, saves and restores a coder's contexts.
#pragma once

#include <cstdint>

namespace h265_codec {

// A context byte is (pStateIdx << 1) | valMps.  Offsets into the 185-byte
// context array; the ctxInc of the element is added to its base.
enum CabacContextIndex : int {
    CTX_SPLIT_CU_FLAG = 0,            // 0..2: depths of left and above CU
    CTX_PART_MODE = 3,                // bin 0 at 3, bin 1 at 4, bin 2 (min CU) at 5
    CTX_PREV_INTRA_LUMA_PRED = 7,
    CTX_INTRA_CHROMA_PRED_MODE = 8,   // first bin
    CTX_SPLIT_TRANSFORM_FLAG = 10,    // 5 - log2 transform size
    CTX_CBF_LUMA = 13,                // 13: depth > 0, 14: depth 0
    CTX_CBF_CHROMA = 18,              // 18 + transform depth, Cb and Cr
    CTX_CU_QP_DELTA_ABS = 23,         // 23 first bin, 24 other prefix bins
    CTX_TRANSFORM_SKIP = 27,          // 27 luma, 28 chroma
    CTX_CODED_SUB_BLOCK = 29,         // luma 29..30, chroma 31..32
    CTX_SIG_COEFF_LUMA = 33,          // sigCtx 0..26
    CTX_SIG_COEFF_CHROMA = 60,        // sigCtx 0..14
    CTX_LAST_X_PREFIX = 75,           // luma 75..89, chroma 90..92
    CTX_LAST_Y_PREFIX = 105,          // luma 105..119, chroma 120..122
    CTX_GREATER1 = 135,               // luma 135..150, chroma 151..158
    CTX_GREATER2 = 159,               // luma 159..162, chroma 163..164
    CTX_SAO_MERGE = 165,              // merge left and merge up
    CTX_SAO_TYPE_IDX = 166,           // first bin, luma and chroma
    CTX_CU_SKIP_FLAG = 167,           // 167..169 (P slices only from here)
    CTX_RQT_ROOT_CBF = 170,
    CTX_MERGE_FLAG = 171,
    CTX_MERGE_IDX = 172,              // first bin
    CTX_PRED_MODE_FLAG = 173,
    CTX_INTER_PRED_IDC = 174,         // 174..178, unused without B slices
    CTX_ABS_MVD_GREATER0 = 179,
    CTX_ABS_MVD_GREATER1 = 180,
    CTX_REF_IDX_L0 = 181,             // bins 0 and 1
    CTX_MVP_L0_FLAG = 183,
};

const int kNumCabacContexts = 185;   // size of a coder's context array
const int kNumCabacContextsI = 167;  // contexts that I slices use
const int kNumCabacQp = 52;

// Slice types as coded in the slice header.
const int kSliceTypeB = 0;
const int kSliceTypeP = 1;
const int kSliceTypeI = 2;

// Initial values in context index order: I (initType 0), P (initType 1)
// and B (initType 2, kept for completeness, not read).
extern const uint8_t g_uchContextInitValueI[kNumCabacContextsI];
extern const uint8_t g_uchContextInitValueP[kNumCabacContexts];
extern const uint8_t g_uchContextInitValueB[kNumCabacContexts];

// Initial context bytes [slice type][QP][context index]; the P rows and the
// first 167 entries of the I rows are filled by H265_CabacGlobeInit.
extern uint8_t globeCabacContexts[3][kNumCabacQp][kNumCabacContexts];

// Context byte of an initValue at a QP (0..51).
uint8_t CabacInitState(uint8_t initValue, int qp);

// Base of the CABAC engines: holds the coding interval, the output position
// and the context array.
class CComCabacEngine {
public:
    CComCabacEngine();
    virtual ~CComCabacEngine();
    CComCabacEngine(const CComCabacEngine&) = delete;
    CComCabacEngine& operator=(const CComCabacEngine&) = delete;

    virtual void resetEngine() = 0;

    // Fills globeCabacContexts once per process (later calls return at once).
    static void H265_CabacGlobeInit();

    // Starts a substream at pOut (bytes up to pOutEnd may be written) with
    // the initial contexts of the slice type (0 B, 1 P, 2 I) and QP.  An
    // I slice sets the first 167 contexts and leaves the others as they are.
    void initSlice(int iSliceType, int iQp, uint8_t* pOut, uint8_t* pOutEnd);
    // Starts a substream at pOut with the 185 contexts saved by saveContext.
    void initSliceWPP(const uint8_t* pSavedCtx, uint8_t* pOut, uint8_t* pOutEnd);
    void loadContext(const uint8_t* pSavedCtx);
    void saveContext(uint8_t* pDstCtx) const;

    // Continues the current substream in another buffer that already holds
    // its bytes (a grown copy): the write position keeps its offset.
    void rebaseOutput(uint8_t* pNewStart, uint8_t* pNewEnd) {
        m_pCur = pNewStart + (m_pCur - m_pBufStart);
        m_pBufStart = pNewStart;
        m_pBufEnd = pNewEnd;
    }

    const uint8_t* getContexts() const { return m_pCtx; }
    uint8_t* getOutPtr() const { return m_pCur; }
    uint8_t* getBufStart() const { return m_pBufStart; }

protected:
    uint32_t m_uiRange;
    uint32_t m_uiLow;
    int32_t m_iBitsLeft;
    uint8_t* m_pCur;       // next output byte
    uint8_t* m_pCtx;       // the 185 context bytes
    uint8_t* m_pBufStart;  // start of the current substream (no carry before it)
    uint8_t* m_pBufEnd;    // end of the writable output

private:
    alignas(16) uint8_t m_aucCtx[192];
};

}  // namespace h265_codec
