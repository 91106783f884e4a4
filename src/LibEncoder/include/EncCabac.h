// Binary arithmetic encoder of the CABAC slice data: context, bypass and
// terminating bins with deferred carry handling, and the substream flush.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>

#include "cabacContexts.h"
#include "cabacTables.h"

namespace h265_codec {

// The low register is 32 bits; its top m_iBitsLeft bits are free (a carry may
// have entered the lowest of them).  A byte leaves once 8 bits have gathered
// above the 12-bit working margin; 0xFF bytes wait in m_iPending because a
// later carry may still turn them into 0x00.  The output never passes the
// end given to initSlice/initSliceWPP: bytes that do not fit are dropped and
// isOverflow() reports it until the next start.
class CEncCabacEngine : public CComCabacEngine {
public:
    CEncCabacEngine() : m_iPending(0), m_bOverflow(false) {}
    ~CEncCabacEngine() override = default;

    void resetEngine() override {
        m_uiLow = 0;
        m_uiRange = 510;
        m_iBitsLeft = 23;
        m_iPending = 0;
        m_bOverflow = false;
    }

    // One bin with the context at index iCtx.  Registers are worked on in
    // locals: the context store is a byte store, which the compiler must
    // otherwise assume to alias the engine's members.
    inline void EncodeBin(int iCtx, uint32_t uiBin) {
        const uint32_t s = m_pCtx[iCtx];
        uint32_t range = m_uiRange;
        const uint32_t rLps = g_uchRangeTabLPS[s >> 1][(range >> 6) & 3];
        range -= rLps;
        // All ones when the bin is the LPS; chooses without a branch.
        const uint32_t lpsMask = 0u - ((uiBin ^ s) & 1);
        uint32_t low = m_uiLow + (range & lpsMask);
        range ^= (range ^ rLps) & lpsMask;
        const uint32_t shift = g_uchRenormShift[range >> 3];
        m_pCtx[iCtx] = g_uchCabacNextState[s * 2 + uiBin];
        m_uiRange = range << shift;
        m_uiLow = low << shift;
        m_iBitsLeft -= static_cast<int32_t>(shift);
        PutBytes();
    }

    // One equiprobable bin; uiMask is 0xFFFFFFFF for a 1 and 0 for a 0.
    inline void EncodeBinBypass(uint32_t uiMask) {
        m_uiLow = (m_uiLow << 1) + (uiMask & m_uiRange);
        m_iBitsLeft -= 1;
        PutBytes();
    }

    // The iNumBins (1..32) low bits of uiBins, most significant first.
    inline void EncodeBinsBypass(uint32_t uiBins, int32_t iNumBins) {
        assert(iNumBins >= 1 && iNumBins <= 32);
        // A shift by 32 is undefined; 32 bins have no bits above them.
        assert(iNumBins == 32 || (uiBins >> iNumBins) == 0);
        while (iNumBins > 8) {
            iNumBins -= 8;
            const uint32_t b8 = (uiBins >> iNumBins) & 0xFF;
            m_uiLow = (m_uiLow << 8) + b8 * m_uiRange;
            m_iBitsLeft -= 8;
            PutBytes();
        }
        const uint32_t rest = uiBins & ((1u << iNumBins) - 1);
        m_uiLow = (m_uiLow << iNumBins) + rest * m_uiRange;
        m_iBitsLeft -= iNumBins;
        PutBytes();
    }

    // The same for 1..8 bins in one step.
    inline void EncodeBinsBypass_lt8(uint32_t uiBins, int32_t iNumBins) {
        assert(iNumBins >= 1 && iNumBins <= 8);
        assert((uiBins >> iNumBins) == 0);
        m_uiLow = (m_uiLow << iNumBins) + uiBins * m_uiRange;
        m_iBitsLeft -= iNumBins;
        PutBytes();
    }

    // end_of_slice_segment_flag / end_of_subset_one_bit.
    inline void EncodeTerminatingBit(uint32_t uiBin) {
        m_uiRange -= 2;
        if (uiBin) {
            m_uiLow = (m_uiLow + m_uiRange) << 7;
            m_uiRange = 256;
            m_iBitsLeft -= 7;
        } else if (m_uiRange < 256) {
            m_uiLow <<= 1;
            m_uiRange <<= 1;
            m_iBitsLeft -= 1;
        }
        PutBytes();
    }

    // Ends the substream after a terminating bin 1: the remaining bits, the
    // stop bit and zero padding to a byte boundary.
    void EncodeFlush();

    // Trace hook, intentionally empty.
    void HDebugTraceEP(uint32_t, int) {}

    bool isOverflow() const { return m_bOverflow; }
    // Bytes written since the start of the substream.
    uint32_t getNumWrittenBytes() const { return static_cast<uint32_t>(m_pCur - m_pBufStart); }

protected:
    inline void PutBytes() {
        if (m_iBitsLeft > 11) return;
        const uint32_t out = m_uiLow >> (24 - m_iBitsLeft);
        m_iBitsLeft += 8;
        m_uiLow &= 0xFFFFFFFFu >> m_iBitsLeft;
        if (out == 0xFF) {
            ++m_iPending;
            return;
        }
        WriteOut(out);
    }

    // Writes the pending bytes and then the low 8 bits of out, after adding
    // the carry (bit 8 of out) to the byte written before them.
    inline void WriteOut(uint32_t out) {
        const uint32_t carry = out >> 8;
        if (m_pBufEnd - m_pCur < static_cast<intptr_t>(m_iPending) + 1) {
            m_bOverflow = true;
            m_iPending = 0;
            return;
        }
        // Only a byte of this substream may take the carry; at the first byte
        // of a substream the carry is always 0.
        if (carry && m_pCur > m_pBufStart) m_pCur[-1] = static_cast<uint8_t>(m_pCur[-1] + 1);
        if (m_iPending) {
            std::memset(m_pCur, static_cast<int>((carry - 1) & 0xFF), m_iPending);
            m_pCur += m_iPending;
            m_iPending = 0;
        }
        *m_pCur++ = static_cast<uint8_t>(out);
    }

    int32_t m_iPending;
    bool m_bOverflow;
};

}  // namespace h265_codec
