// The arithmetic decoding engine of CABAC, written here from the decoding
// process so that tests can read back what the encoder's coder wrote:
// initialisation, decoding of context-coded, bypass and terminating bins,
// with renormalisation.  Bits read past the end of the data are 0 and are
// counted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cabacContexts.h"
#include "cabacTables.h"

namespace cabac_test {

// transIdxLps: the state after a least probable symbol.
const int kTransIdxLps[64] = {
    0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12, 13, 13, 15, 15, 16, 16,
    18, 18, 19, 19, 21, 21, 22, 22, 23, 24, 24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30,
    31, 32, 32, 33, 33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63,
};

class CabacTestDecoder {
public:
    // Decodes a copy of `size` bytes from the contexts `ctx`; `range` other
    // than 510 starts the engine as a coder in mid-stream would be.
    CabacTestDecoder(const uint8_t* data, size_t size, const uint8_t* ctx, uint32_t range = 510)
        : m_data(data, data + size), m_range(range) {
        std::memcpy(m_ctx, ctx, h265_codec::kNumCabacContexts);
        for (int i = 0; i < 9; ++i) m_offset = (m_offset << 1) | readBit();
    }
    int decodeBin(int ctxIdx) {
        int state = m_ctx[ctxIdx] >> 1, mps = m_ctx[ctxIdx] & 1, bin;
        const uint32_t lps = h265_codec::g_uchRangeTabLPS[state][(m_range >> 6) & 3];
        m_range -= lps;
        if (m_offset >= m_range) {
            bin = 1 - mps;
            m_offset -= m_range;
            m_range = lps;
            if (state == 0) mps = 1 - mps;
            state = kTransIdxLps[state];
        } else {
            bin = mps;
            if (state < 62) ++state;
        }
        m_ctx[ctxIdx] = static_cast<uint8_t>((state << 1) | mps);
        renorm();
        return bin;
    }
    int decodeBypass() {
        m_offset = (m_offset << 1) | readBit();
        if (m_offset >= m_range) {
            m_offset -= m_range;
            return 1;
        }
        return 0;
    }
    int decodeTerminate() {
        m_range -= 2;
        if (m_offset >= m_range) return 1;  // no renormalisation: parsing ends
        renorm();
        return 0;
    }
    size_t bitPos() const { return m_pos; }
    size_t overread() const { return m_overread; }
    const uint8_t* contexts() const { return m_ctx; }

private:
    void renorm() {
        while (m_range < 256) {
            m_range <<= 1;
            m_offset = (m_offset << 1) | readBit();
        }
    }
    uint32_t readBit() {
        if (m_pos >= m_data.size() * 8) {
            ++m_overread;
            ++m_pos;
            return 0;
        }
        const uint32_t b = (m_data[m_pos >> 3] >> (7 - (m_pos & 7))) & 1;
        ++m_pos;
        return b;
    }
    std::vector<uint8_t> m_data;
    size_t m_pos = 0;
    size_t m_overread = 0;
    uint32_t m_range;
    uint32_t m_offset = 0;
    uint8_t m_ctx[h265_codec::kNumCabacContexts];
};

}  // namespace cabac_test
