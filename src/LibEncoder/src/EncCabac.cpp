// Substream flush of the CABAC encoder.
#include "EncCabac.h"

namespace h265_codec {

void CEncCabacEngine::EncodeFlush() {
    // Bits of the low register without its lowest 7, the last forced to 1:
    // that bit is the stop bit of the substream.
    int32_t n = 25 - m_iBitsLeft;
    const uint32_t carry = m_uiLow >> (32 - m_iBitsLeft);
    const uint32_t v = ((m_uiLow >> 7) & ((1u << n) - 1)) | 1;
    const intptr_t need = static_cast<intptr_t>(m_iPending) + (n + 7) / 8;
    if (m_pBufEnd - m_pCur < need) {
        m_bOverflow = true;
        m_iPending = 0;
        return;
    }
    if (carry && m_pCur > m_pBufStart) m_pCur[-1] = static_cast<uint8_t>(m_pCur[-1] + 1);
    if (m_iPending) {
        std::memset(m_pCur, static_cast<int>((carry - 1) & 0xFF), m_iPending);
        m_pCur += m_iPending;
        m_iPending = 0;
    }
    while (n > 8) {
        n -= 8;
        *m_pCur++ = static_cast<uint8_t>(v >> n);
    }
    *m_pCur++ = static_cast<uint8_t>(v << (8 - n));
}

}  // namespace h265_codec
