// Per-CTB SAO application: saving the samples the right and lower
// neighbours need, choosing the kernel by type, position and width, and
// keeping the picture's edge samples unfiltered.
#include "saoApplyOffset.h"

#include <cstring>

#include "commonGlobeVar.h"
#include "frameInfo.h"
#include "h265Result.h"

namespace h265_codec {

namespace {

constexpr unsigned kSavedColumnBlockSize = 256;

// Type index of a component: 0 luma, 1 chroma.
inline int typeIndex(int component) { return component == 0 ? 0 : 1; }

}  // namespace

CSaoApplyOffset::CSaoApplyOffset(int picWidth, int picHeight, TSaoParam* saoParam, TAddr* ctbAddr,
                                 uint8_t* rowBuffer, int log2CtbSize, TMemPool* pool)
    : m_pMemPool(pool), m_apSavedCol(), m_apSavedRow(), m_iLog2CtbSize(log2CtbSize), m_pCtbAddr(ctbAddr),
      m_pRecYuv(nullptr), m_pSaoParam(saoParam) {
    const int size = 1 << log2CtbSize;
    m_iPicWidthbyCtb = (picWidth + size - 1) >> log2CtbSize;
    m_iLastCtbWidth = (picWidth & (size - 1)) ? (picWidth & (size - 1)) : size;
    m_iLastCtbHeight = (picHeight & (size - 1)) ? (picHeight & (size - 1)) : size;
    Init(picWidth, rowBuffer);
}

CSaoApplyOffset::~CSaoApplyOffset() { Uninit(); }

uint32_t CSaoApplyOffset::Init(int picWidth, uint8_t* rowBuffer) {
    Uninit();
    uint8_t* block = static_cast<uint8_t*>(getMemBlock(kSavedColumnBlockSize, m_pMemPool, __FILE__, __LINE__));
    if (!block) return H265_ERR_NO_MEM;
    m_apSavedCol[0][0] = block;
    m_apSavedCol[0][1] = block + 128;
    m_apSavedCol[0][2] = block + 192;
    m_apSavedCol[1][0] = block + 64;
    m_apSavedCol[1][1] = block + 160;
    m_apSavedCol[1][2] = block + 224;

    const int b = (picWidth + 63) & ~63;
    m_apSavedRow[0][0] = rowBuffer;
    m_apSavedRow[0][1] = rowBuffer + 2 * b;
    m_apSavedRow[0][2] = rowBuffer + 3 * b;
    m_apSavedRow[1][0] = rowBuffer + b;
    m_apSavedRow[1][1] = rowBuffer + 2 * b + b / 2;
    m_apSavedRow[1][2] = rowBuffer + 3 * b + b / 2;
    return 0;
}

void CSaoApplyOffset::Uninit() {
    if (m_apSavedCol[0][0]) releaseMemBlock(m_apSavedCol[0][0], __FILE__, __LINE__);
    for (auto& set : m_apSavedCol)
        for (uint8_t*& p : set) p = nullptr;
}

void CSaoApplyOffset::ApplyOffset(const TAddr* addr) {
    TSaoParam* record = m_pSaoParam + addr->ctbAddr;
    record->saoApplyStatus[0] = 0;
    record->saoApplyStatus[1] = 0;
    if (!isValid()) return;  // no saved-column block: Init failed and the owner was told
    const int L = m_iLog2CtbSize;
    const int rows = addr->isLastCtbRow ? m_iLastCtbHeight : 1 << L;

    if (record->saoTypeIdx[0] != kSaoTypeOff) {
        uint8_t* pixels = m_pRecYuv->pOrgY + (addr->ctbY << L) * m_pRecYuv->iStrideY + (addr->ctbX << L);
        SaveRightAndBtm(addr, record, pixels, m_pRecYuv->iStrideY, L, rows, 0);
        SaoApplyComponent(addr, record, L, pixels, m_pRecYuv->iStrideY, rows, 0);
    }
    if (record->saoTypeIdx[1] != kSaoTypeOff) {
        const int Lc = L - 1, stride = m_pRecYuv->iStrideC;
        const int offset = (addr->ctbY << Lc) * stride + (addr->ctbX << Lc);
        uint8_t* cb = m_pRecYuv->pOrgU + offset;
        uint8_t* cr = m_pRecYuv->pOrgV + offset;
        SaveRightAndBtm(addr, record, cb, stride, Lc, rows >> 1, 1);
        SaveRightAndBtm(addr, record, cr, stride, Lc, rows >> 1, 2);
        SaoApplyComponent(addr, record, Lc, cb, stride, rows >> 1, 1);
        SaoApplyComponent(addr, record, Lc, cr, stride, rows >> 1, 2);
    }
}

void CSaoApplyOffset::SaveRightAndBtm(const TAddr* addr, TSaoParam* record, uint8_t* pixels, int stride,
                                      int log2Size, int rows, int component) {
    const int size = 1 << log2Size, t = typeIndex(component);
    int columnSaved = 0, rowSaved = 0;
    // The CTB to the right reads this column under edge class 0; nothing is
    // saved for a right neighbour that is off or uses class 1, nor a row for
    // a lower neighbour that is off or uses class 0.
    if (!addr->isLastCtbCol) {
        const int right = record[1].saoTypeIdx[t];
        if (right != kSaoTypeOff && right != kSaoTypeEdge1) {
            uint8_t* dst = m_apSavedCol[(addr->ctbX & 1) ^ 1][component];
            for (int y = 0; y < rows; ++y) dst[y] = pixels[y * stride + size - 1];
            columnSaved = 1;
        }
    }
    if (!addr->isLastCtbRow) {
        const int below = record[m_iPicWidthbyCtb].saoTypeIdx[t];
        if (below != kSaoTypeOff && below != kSaoTypeEdge0) {
            std::memcpy(m_apSavedRow[(addr->ctbY & 1) ^ 1][component] + (addr->ctbX << log2Size),
                        pixels + (size - 1) * stride, size_t(size));
            rowSaved = 1;
        }
    }
    record->saoApplyStatus[t] = uint8_t(columnSaved | rowSaved << 1);
}

void CSaoApplyOffset::SaoApplyComponent(const TAddr* addr, TSaoParam* record, int log2Size, uint8_t* pixels,
                                        int stride, int rows, int component) {
    const int t = typeIndex(component), index = log2Size - 3;
    int8_t* offsets = record->saoOffset[component];
    // Edge tables by edge sum + 2: categories 1, 2, none, 3, 4.
    int8_t table[5] = {offsets[0], offsets[1], 0, offsets[2], offsets[3]};
    switch (record->saoTypeIdx[t]) {
        case kSaoTypeBand:
            g_fSaoApplyOffsetBo[index](offsets, pixels, stride, rows, record->saoBandPosition[component]);
            break;
        case kSaoTypeEdge0: {
            // The kernel filters the whole CTB width; the picture's last
            // column has no right neighbour and must stay as it is.
            uint8_t kept[64];
            const int lastColumn = (m_iLastCtbWidth >> t) - 1;
            if (addr->isLastCtbCol)
                for (int y = 0; y < rows; ++y) kept[y] = pixels[y * stride + lastColumn];
            int group = 0;
            if (addr->ctbX == 0) group = 1;
            else if (record[-1].saoApplyStatus[t] & 1) group = 2;
            g_fSaoApplyOffsetEo0[group][index](table, pixels, stride, rows, m_apSavedCol[addr->ctbX & 1][component]);
            if (addr->isLastCtbCol)
                for (int y = 0; y < rows; ++y) pixels[y * stride + lastColumn] = kept[y];
            break;
        }
        case kSaoTypeEdge1: {
            const int useSaved = addr->ctbY > 0 ? (record[-m_iPicWidthbyCtb].saoApplyStatus[t] >> 1) & 1 : 0;
            const int first = addr->ctbY == 0 ? 1 : 0, last = addr->isLastCtbRow ? 1 : 0;
            g_fSaoApplyOffsetEo1[index](table, pixels + first * stride, stride, rows - first - last,
                                        m_apSavedRow[addr->ctbY & 1][component] + (addr->ctbX << log2Size), useSaved);
            break;
        }
        default:  // off, and the diagonal classes that are never chosen
            break;
    }
}

}  // namespace h265_codec
