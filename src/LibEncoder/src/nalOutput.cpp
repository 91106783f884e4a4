// Annex B NAL unit output: parameter-set units and the slice unit of each
// picture, with emulation prevention and wavefront entry points.
#include "nalOutput.h"

#include <cstring>
#include <new>

#include "h265Result.h"
#include "logError.h"
#include "memAlloc.h"
#include "paramSets.h"

namespace h265_codec {

namespace {

// Capacity handed to AllocBuffer for the prototype writer from which the writer pool is built.
constexpr int kWriterBufSize = 2000;
// Minimum number of bytes kept free at the start of the output buffer ahead of slice data; init
// adds it to the capacity and sliceDataOffset never returns less.
constexpr int32_t kSliceDataOffset = 1000;
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// Index of the highest set bit, e.g. 5 gives 2; __builtin_clz is undefined for 0, and the only
// caller passes values of at least 2.
uint32_t floorLog2(uint32_t v) { return 31u - static_cast<uint32_t>(__builtin_clz(v)); }

}  // namespace

// Copies len bytes and inserts a 0x03 byte wherever two zero bytes would be followed by a byte of
// 0 to 3, e.g. 00 00 01 becomes 00 00 03 01. zeroCount carries the trailing zero run in and out,
// so a run split across calls is still caught. The output grows by at most len / 2 bytes, and the
// return value is the number of bytes written.
uint32_t copyWithEmulationPrevention(uint8_t* dst, const uint8_t* src, uint32_t len, uint8_t& zeroCount) {
    uint8_t* d = dst;
    uint8_t zeros = zeroCount;
    for (uint32_t i = 0; i < len; ++i) {
        const uint8_t b = src[i];
        // The inserted byte breaks the run, so counting restarts with the current byte.
        if (zeros >= 2 && b <= 3) {
            *d++ = 3;
            zeros = 0;
        }
        *d++ = b;
        // Saturates at 255 so a long run of zeros cannot wrap the count back below 2.
        zeros = b == 0 ? static_cast<uint8_t>(zeros + 1 < 255 ? zeros + 1 : 255) : 0;
    }
    zeroCount = zeros;
    return static_cast<uint32_t>(d - dst);
}

// Offset of slice data in the output buffer, leaving room to move the NAL prefix and slice header
// in ahead of it; e.g. 200 substreams give 192 + 1600 = 1792, while 100 give 992 and thus 1000.
int32_t sliceDataOffset(int32_t numSubstreams) {
    // Prefix and header without entry points stay well below 192 bytes even
    // escaped; each entry point takes at most 4 bytes, 6 when escaped.
    const int64_t room = 192 + 8 * static_cast<int64_t>(numSubstreams > 0 ? numSubstreams : 0);
    return room > kSliceDataOffset ? static_cast<int32_t>(room) : kSliceDataOffset;
}

// Only stores the parameters; encodeHeaders and onFrameEncoded return 0 until init has allocated
// the buffers.
CH265_Output_bs::CH265_Output_bs(TEncParam* pEncParam)
    : m_pEncParam(pEncParam),
      m_pWriterPool(nullptr),
      m_pOutBuf(nullptr),
      m_lOutBufSize(0),
      m_iOutLen(0),
      m_iMaxNal(0),
      m_pNals(nullptr) {}

CH265_Output_bs::~CH265_Output_bs() { uninit(); }

// Builds the writer pool with one writer per thread (at least one), the output buffer and
// kMaxNalRecords zeroed NAL records, returning H265_ERR_NO_MEM if any step fails.
uint32_t CH265_Output_bs::init() {
    TEncParam* p = m_pEncParam;
    CBitStreamWriter* proto = new (std::nothrow) CBitStreamWriter(p->pMemPool);
    if (proto) proto->AllocBuffer(kWriterBufSize);
    if (!proto || !proto->isValid()) {
        delete proto;
        LogError("bad pointer");
        return H265_ERR_NO_MEM;
    }
    m_pWriterPool = new (std::nothrow) CBitWriterPool(proto, p->iThreadNum > 0 ? p->iThreadNum : 1);
    if (!m_pWriterPool) {
        delete proto;
        LogError("bad pointer");
        return H265_ERR_NO_MEM;
    }

    // Starting capacity is w * h * 3 / 2, halved above 10 CTBs of 64x64, at least 40960 and
    // rounded up to a multiple of 4; e.g. 1920x1080 has 30 * 17 = 510 CTBs, so 3110400 halves to
    // 1555200, plus 1000 gives 1556200.
    const int64_t w = p->iPicWidth, h = p->iPicHeight;
    const int64_t ctbs = ((w + 63) >> 6) * ((h + 63) >> 6);
    int64_t b = w * h * 3 / 2;
    b = static_cast<int64_t>(ctbs > 10 ? static_cast<double>(b) * 0.5 + 0.5 : static_cast<double>(b) + 0.5);
    b = b < 40960 ? 40960 : (b + 3) & ~int64_t{3};
    const int64_t capacity = b + kSliceDataOffset;

    m_pOutBuf = static_cast<uint8_t*>(getMemBlock(static_cast<unsigned>(capacity), p->pMemPool, MEM_ARGS));
    m_pNals = static_cast<ZU265Nal*>(getMemBlock(kMaxNalRecords * sizeof(ZU265Nal), p->pMemPool, MEM_ARGS));
    if (!m_pOutBuf || !m_pNals) {
        LogError("bad pointer");
        uninit();
        return H265_ERR_NO_MEM;
    }
    m_lOutBufSize = capacity;
    m_iMaxNal = kMaxNalRecords;
    std::memset(m_pNals, 0, kMaxNalRecords * sizeof(ZU265Nal));
    return H265_OK;
}

// Pointers and sizes are cleared, so a second call, as from the destructor, releases nothing
// twice.
uint32_t CH265_Output_bs::uninit() {
    if (m_pNals) releaseMemBlock(m_pNals, MEM_ARGS);
    if (m_pOutBuf) releaseMemBlock(m_pOutBuf, MEM_ARGS);
    m_pNals = nullptr;
    m_pOutBuf = nullptr;
    m_lOutBufSize = 0;
    m_iMaxNal = 0;
    m_iOutLen = 0;
    delete m_pWriterPool;
    m_pWriterPool = nullptr;
    return 0;
}

// Doubles the current capacity, or starts from lNeed when there is none, until lNeed fits; e.g.
// 40960 with a need of 100000 becomes 163840. Old content is not copied, so callers grow before
// writing; on failure the old buffer stays.
uint32_t CH265_Output_bs::autoGrowBuffer(int64_t lNeed) {
    if (m_lOutBufSize >= lNeed) return H265_OK;
    int64_t capacity = m_lOutBufSize > 0 ? m_lOutBufSize : lNeed;
    while (capacity < lNeed) capacity *= 2;
    if (capacity > 0xFFFFFFFFll) return H265_ERR_BUF_GROW;
    uint8_t* block =
        static_cast<uint8_t*>(getMemBlock(static_cast<unsigned>(capacity), m_pEncParam->pMemPool, MEM_ARGS));
    if (!block) return H265_ERR_BUF_GROW;
    if (m_pOutBuf) releaseMemBlock(m_pOutBuf, MEM_ARGS);  // its content is no longer needed
    m_pOutBuf = block;
    m_lOutBufSize = capacity;
    return H265_OK;
}

// Emits the start code, a two-byte NAL header with the type shifted left by one, layer id 0 and
// temporal id plus one, then the escaped RBSP, and returns the whole unit's length.
uint32_t CH265_Output_bs::writeNal(uint8_t* dst, int nalType, uint8_t temporalId, const CBitStreamWriter* w) {
    std::memcpy(dst, kStartCode, 4);
    dst[4] = static_cast<uint8_t>(nalType << 1);
    dst[5] = static_cast<uint8_t>(temporalId + 1);
    uint8_t zeros = 0;
    return kNalPrefixBytes +
           copyWithEmulationPrevention(dst + kNalPrefixBytes, w->getBuffer(), w->getByteLength(), zeros);
}

// Writes VPS, SPS and PPS back to back from the buffer start into records 0 to 2 and returns their
// total bytes; any failure returns 0 with a count of 0, and the buffer is not grown here.
int CH265_Output_bs::encodeHeaders(ZU265Nal** ppNal, int* piNalNum) {
    m_iOutLen = 0;
    *piNalNum = 0;
    *ppNal = m_pNals;
    if (!m_pOutBuf || !m_pWriterPool) return 0;
    const TEncParam* p = m_pEncParam;
    int total = 0;
    for (int unit = 0; unit < 3; ++unit) {
        CBitStreamWriter* w = m_pWriterPool->GetItem();
        if (!w) return 0;
        w->Reset();
        int type;
        if (unit == 0) {
            type = kNalVps;
            Write_ParamSet(p->pVps[0], w);
        } else if (unit == 1) {
            type = kNalSps;
            Write_ParamSet(p->pSps, w);
        } else {
            type = kNalPps;
            Write_ParamSet(p->pPps, w);
        }
        const int64_t worst = kNalPrefixBytes + w->getByteLength() + w->getByteLength() / 2 + 1;
        if (w->isOverflow() || m_iOutLen + worst > m_lOutBufSize) {
            m_pWriterPool->ReturnItem(w);
            *piNalNum = 0;
            return 0;
        }
        uint8_t* dst = m_pOutBuf + m_iOutLen;
        const uint32_t size = writeNal(dst, type, 0, w);
        m_iOutLen += static_cast<int32_t>(size);
        m_pWriterPool->ReturnItem(w);
        ZU265Nal& rec = m_pNals[unit];
        rec.iNalType = type;
        rec.iTemporalId = 0;
        rec.iSize = static_cast<int32_t>(size);
        rec.iUserData = 0;
        rec.pPayload = dst;
        total += static_cast<int>(size);
    }
    *piNalNum = 3;
    return total;
}

int CH265_Output_bs::onFrameEncoded(slice_segment_header* pHeader, uint8_t uTemporalId, uint32_t uiUserData,
                                    ZU265Nal** ppNal, int* piNalNum) {
    *piNalNum = 0;
    *ppNal = m_pNals;
    m_iOutLen = 0;
    if (!m_pOutBuf || !m_pWriterPool) return 0;
    const TEncParam* p = m_pEncParam;
    const TFrameInfo* fi = p->pFrameInfo;
    const int32_t numSub = fi ? fi->iNumSubstream : 0;

    // A substream whose size does not lie inside its buffer fails the
    // picture: nothing is read beyond a buffer.
    int64_t sum = 0;
    for (int32_t i = 0; i < numSub; ++i) {
        const TCabacBsBuf& s = fi->pSubstreamBuf[i];
        if (s.iBsSize < 0 || (s.iBsSize > 0 && (!s.pBufStart || s.iBsSize > s.pBufEnd - s.pBufStart))) {
            LogError("substream ", i, " size ", s.iBsSize, " outside its buffer");
            return 0;
        }
        sum += s.iBsSize;
    }
    if (numSub > 0 && (!pHeader->entry_point_offset_minus1 || pHeader->iEntryPointCapacity < numSub)) {
        LogError("bad pointer");
        return 0;
    }

    const int32_t dataOffset = sliceDataOffset(numSub);
    // Data offset plus substreams with worst-case escaping, rounded up; e.g. 4 substreams
    // totalling 10000 bytes give (1000 + 10000) * 3 / 2 = 16500. Growing is harmless here since
    // nothing has been written yet in this call.
    const int64_t need = numSub == 0 ? 1500 : ((dataOffset + sum) * 3 + 1) >> 1;
    if (autoGrowBuffer(need) != H265_OK) {
        LogError("");
        return 0;
    }

    // Slice data: all substreams share one zero count.
    uint8_t zeros = 0;
    uint8_t* data = m_pOutBuf + dataOffset;
    uint32_t dataLen = 0;
    int32_t maxEntry = 0;
    for (int32_t i = 0; i < numSub; ++i) {
        const TCabacBsBuf& s = fi->pSubstreamBuf[i];
        const uint32_t g =
            copyWithEmulationPrevention(data + dataLen, s.pBufStart, static_cast<uint32_t>(s.iBsSize), zeros);
        dataLen += g;
        // Entry points count escaped bytes, as they lie in the NAL unit; an empty substream yields
        // -1.
        pHeader->entry_point_offset_minus1[i] = static_cast<int32_t>(g) - 1;
        if (static_cast<int32_t>(g) - 1 > maxEntry) maxEntry = static_cast<int32_t>(g) - 1;
    }
    // Offset field width minus one is floor(log2) of the largest value: e.g. 1000 gives 9, so
    // 10-bit fields holding up to 1023.
    pHeader->offset_len_minus1 = maxEntry >= 2 ? static_cast<int32_t>(floorLog2(static_cast<uint32_t>(maxEntry))) : 0;
    const PPS* pps = p->pPps;
    if (pps->tiles_enabled_flag || pps->entropy_coding_sync_enabled_flag) {
        // Every written entry point names a substream of at least one byte.
        for (int32_t i = 0; i < pHeader->num_entry_point_offsets; ++i) {
            if (i >= numSub || pHeader->entry_point_offset_minus1[i] < 0) {
                LogError("entry point ", i, " names no substream");
                return 0;
            }
        }
    }

    CBitStreamWriter* w = m_pWriterPool->GetItem();
    if (!w) {
        LogError("bad pointer");
        return 0;
    }
    w->Reset();
    // The header is written only now because it carries the entry points set above.
    const uint32_t headerResult = Write_slice_segment_header(pHeader, p, w);
    const int64_t worstPrefix = kNalPrefixBytes + w->getByteLength() + w->getByteLength() / 2 + 1;
    if (headerResult != H265_OK || w->isOverflow() || worstPrefix > dataOffset) {
        m_pWriterPool->ReturnItem(w);
        LogError("slice header cannot be written");
        return 0;
    }
    // Written at the buffer start, then moved to end exactly where slice data begins, giving one
    // contiguous unit without moving the data; the regions can overlap, hence memmove.
    const uint32_t prefixLen = writeNal(m_pOutBuf, pHeader->nal_unit_type, uTemporalId, w);
    uint8_t* unit = m_pOutBuf + dataOffset - prefixLen;
    std::memmove(unit, m_pOutBuf, prefixLen);
    m_pWriterPool->ReturnItem(w);

    const int32_t size = static_cast<int32_t>(prefixLen + dataLen);
    ZU265Nal& rec = m_pNals[0];
    rec.iNalType = pHeader->nal_unit_type;
    rec.iTemporalId = uTemporalId;
    rec.iSize = size;
    rec.iUserData = static_cast<int32_t>(uiUserData);
    rec.pPayload = unit;
    m_iOutLen = dataOffset + static_cast<int32_t>(dataLen);
    *piNalNum = 1;
    // The returned size leaves out the 4-byte start code, unlike rec.iSize.
    return size - 4;
}

}  // namespace h265_codec
