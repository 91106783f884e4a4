// Buffer handling and the long Exp-Golomb codes of the RBSP bit writer.
#include "encBitStreamWrite.h"

namespace h265_codec {

CBitStreamWriter::CBitStreamWriter(TMemPool* pMemPool)
    : m_pMemPool(pMemPool), m_pBufStart(nullptr), m_pCur(nullptr), m_pBufEnd(nullptr), m_uiBitsLeft(64),
      m_ulCache(0), m_bOverflow(false) {}

// Allocates a buffer of the same capacity as the source but copies none of its bytes, so the copy
// starts empty at the beginning of its own block.
CBitStreamWriter::CBitStreamWriter(const CBitStreamWriter& other) : CBitStreamWriter(other.m_pMemPool) {
    if (other.m_pBufStart) AllocBuffer(static_cast<int>(other.getCapacity()));
}

CBitStreamWriter::~CBitStreamWriter() {
    m_uiBitsLeft = 0;
    m_ulCache = 0;
    if (m_pBufStart) releaseMemBlock(m_pBufStart, MEM_ARGS);
    m_pBufStart = m_pCur = m_pBufEnd = nullptr;
}

// Releases any earlier buffer first, so its bytes are lost even when the new allocation fails, and
// a failure leaves the writer with no buffer. The size is rounded up to a multiple of 8: 13
// becomes (13 + 7) & ~7 = 16, and 16 stays 16.
uint32_t CBitStreamWriter::AllocBuffer(int size) {
    if (m_pBufStart) releaseMemBlock(m_pBufStart, MEM_ARGS);
    m_pBufStart = m_pCur = m_pBufEnd = nullptr;
    if (size < 0) return H265_ERR_FAIL;
    const uint32_t rounded = (static_cast<uint32_t>(size) + 7u) & ~7u;
    uint8_t* block = static_cast<uint8_t*>(getMemBlock(rounded, m_pMemPool, MEM_ARGS));
    if (!block) return H265_ERR_FAIL;
    m_pBufStart = m_pCur = block;
    m_pBufEnd = block + rounded;
    return H265_OK;
}

// Doubles the capacity and keeps the bytes written so far at the same offsets. It fails with no
// buffer (capacity 0) or above 0x40000000, so capacity * 2 still fits in 32 bits. On failure the
// old buffer stays in place.
uint32_t CBitStreamWriter::AutoGrow() {
    const uint32_t capacity = getCapacity();
    if (capacity == 0 || capacity > 0x40000000u) return H265_ERR_FAIL;
    uint8_t* block = static_cast<uint8_t*>(getMemBlock(capacity * 2, m_pMemPool, MEM_ARGS));
    if (!block) return H265_ERR_FAIL;
    const uint32_t used = getByteLength();
    std::memcpy(block, m_pBufStart, used);
    releaseMemBlock(m_pBufStart, MEM_ARGS);
    m_pBufStart = block;
    // The write position keeps its offset from the start, now inside the new block.
    m_pCur = block + used;
    m_pBufEnd = block + capacity * 2;
    return H265_OK;
}

void CBitStreamWriter::WriteBits(uint32_t uiValue, uint32_t uiNumBits) { PutBits(uiValue, uiNumBits); }

// Writes an Exp-Golomb code: value + 1 in len significant bits, preceded by len - 1 zeros. For
// example, 5 gives code 6 (binary 110), len 3, and the 5-bit field 00110. From len 17 (values
// 65535 and up) the field exceeds 32 bits, so the zeros and the code go out in two calls.
void CBitStreamWriter::WriteUeBig(uint32_t uiValue) {
    if (uiValue == 0) {
        PutBits(1, 1);
        return;
    }
    if (uiValue == 0xFFFFFFFFu) {  // value + 1 needs 33 bits
        PutBits(0, 32);
        PutBits(1, 1);
        PutBits(0, 32);
        return;
    }
    const uint32_t code = uiValue + 1;
    // code is never 0 here, because the only value that would wrap to 0 was handled above;
    // __builtin_clz(0) would be undefined.
    const uint32_t len = 32 - static_cast<uint32_t>(__builtin_clz(code));  // significant bits
    if (2 * len - 1 <= 32) {
        PutBits(code, 2 * len - 1);  // the leading zeros are the field's high bits
    } else {
        PutBits(0, len - 1);
        PutBits(code, len);
    }
}

}  // namespace h265_codec
