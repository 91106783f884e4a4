// CH265_Output_bs: turns the encoder's syntax into Annex B NAL units (start
// code 00 00 00 01, two-byte NAL header, RBSP with emulation prevention) and
// hands them to the caller as ZU265Nal records.  It writes the three
// parameter-set units on request and, once per picture, the picture's single
// slice NAL unit, assembled from the slice segment header and the CABAC
// substreams of the frame info, with the wavefront entry points.
//
// All units go into one output buffer owned by the object; the records point
// into it and stay valid until the next call of either operation.
//
// Slice layout: the substreams are copied, escaped, from byte offset
// sliceDataOffset(n) onward (1000 for up to 101 substreams); the start code,
// NAL header and escaped slice header are then placed right in front of them,
// so the unit is contiguous and the slice data is copied only once.
#pragma once

#include <cstdint>

#include "ZU265EncDef.h"
#include "encBitStreamWrite.h"
#include "encParam.h"
#include "frameInfo.h"
#include "sliceHeader.h"

namespace h265_codec {

constexpr int kNalVps = 32;
constexpr int kNalSps = 33;
constexpr int kNalPps = 34;
constexpr int kNalPrefixBytes = 6;  // start code and NAL header
constexpr int kMaxNalRecords = 8;

// Copies len bytes from src to dst with emulation prevention: when two zero
// bytes have been written and the next byte is 00, 01, 02 or 03, the byte 03
// is written first.  zeroCount carries the number of zero bytes written last,
// so a copy may continue an earlier one.  dst needs room for len + len / 2
// bytes.  Returns the bytes written.
uint32_t copyWithEmulationPrevention(uint8_t* dst, const uint8_t* src, uint32_t len, uint8_t& zeroCount);

// Byte offset of the slice data in the output buffer for n substreams: room
// in front for the prefix and the slice header with n entry points.
int32_t sliceDataOffset(int32_t numSubstreams);

class CH265_Output_bs {
public:
    explicit CH265_Output_bs(TEncParam* pEncParam);
    ~CH265_Output_bs();
    CH265_Output_bs(const CH265_Output_bs&) = delete;
    CH265_Output_bs& operator=(const CH265_Output_bs&) = delete;

    // Creates the writer pool (iThreadNum writers of 2000 bytes), the output
    // buffer (about half a 4:2:0 picture, at least 40960 bytes, plus 1000)
    // and the record array.  0, or H265_ERR_NO_MEM after "ERROR: bad
    // pointer".
    uint32_t init();
    // Releases everything init made.  Returns 0.
    uint32_t uninit();
    // Makes the capacity at least lNeed by doubling it; the content is not
    // kept.  0, or H265_ERR_BUF_GROW with the old buffer kept.
    uint32_t autoGrowBuffer(int64_t lNeed);

    // Writes the VPS, SPS and PPS units from the buffer's start; returns
    // their total size and the record array with 3 entries (0 and no
    // records when a parameter set cannot be written).
    int encodeHeaders(ZU265Nal** ppNal, int* piNalNum);
    // Builds the picture's slice NAL unit from pHeader and the substreams of
    // the frame info, with TemporalId uTemporalId and the caller's value
    // uiUserData in its record.  Returns the unit's size without the 4-byte
    // start code and the record array with one entry; 0 and no record when
    // the buffer cannot grow, a substream's size lies outside its buffer or
    // the header cannot be written.
    int onFrameEncoded(slice_segment_header* pHeader, uint8_t uTemporalId, uint32_t uiUserData, ZU265Nal** ppNal,
                       int* piNalNum);

    int64_t getBufferSize() const { return m_lOutBufSize; }

private:
    // Escapes the writer's RBSP behind a start code and NAL header at dst;
    // returns the unit's size.
    static uint32_t writeNal(uint8_t* dst, int nalType, uint8_t temporalId, const CBitStreamWriter* w);

    TEncParam* m_pEncParam;
    CBitWriterPool* m_pWriterPool;
    uint8_t* m_pOutBuf;
    int64_t m_lOutBufSize;
    int32_t m_iOutLen;
    int32_t m_iMaxNal;
    ZU265Nal* m_pNals;
};

}  // namespace h265_codec
