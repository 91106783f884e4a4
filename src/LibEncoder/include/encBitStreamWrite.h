// CBitStreamWriter: writes the raw byte sequence payload (RBSP) of parameter
// sets and slice headers, most significant bit first.  Bits gather in a
// 64-bit cache that is stored as one big-endian word whenever it fills.
// Emulation prevention is left to the NAL unit output, which copies the
// finished RBSP.  The writers live in an object pool (CBitWriterPool); each
// owns a buffer from the encoder's memory pool.
#pragma once

#include <cstdint>
#include <cstring>

#include "cabacTables.h"
#include "commonPool.h"
#include "h265Result.h"
#include "memAlloc.h"

namespace h265_codec {

class CBitStreamWriter {
public:
    // A writer without a buffer; AllocBuffer gives it one from pMemPool
    // (null: the process-wide pool).
    explicit CBitStreamWriter(TMemPool* pMemPool = nullptr);
    // An independent writer of the same pool and capacity, reset (the object
    // pool builds its further writers this way).
    CBitStreamWriter(const CBitStreamWriter& other);
    CBitStreamWriter& operator=(const CBitStreamWriter&) = delete;
    ~CBitStreamWriter();

    // Takes a buffer of size bytes rounded up to a multiple of 8 (a buffer
    // held before is released).  H265_OK, or H265_ERR_FAIL with null
    // pointers when the pool yields nothing or size is negative.
    uint32_t AllocBuffer(int size);
    // Doubles the buffer, keeping the finished bytes and the cache.
    // H265_ERR_FAIL (writer unchanged) when the pool yields nothing.
    uint32_t AutoGrow();

    // Appends the low iNumBits (1..32) bits of uiValue; no bits may be set
    // above them.
    void WriteBits(uint32_t uiValue, uint32_t uiNumBits);
    // ue(v) of any 32-bit value.
    void WriteUeBig(uint32_t uiValue);

    inline void WriteFlag(uint32_t uiFlag) { PutBits(uiFlag, 1); }
    // ue(v), by table for values 0..255 (larger values take the general path).
    inline void WriteUe(uint32_t uiValue) {
        if (uiValue > 255) {
            WriteUeBig(uiValue);
            return;
        }
        PutBits(uiValue + 1, static_cast<uint32_t>(g_chUELength[uiValue]));
    }
    // se(v): 0 -> 0, v > 0 -> 2v - 1, v < 0 -> -2v, then ue.
    inline void WriteSe(int32_t iValue) {
        const uint64_t mapped = iValue > 0 ? 2 * static_cast<uint64_t>(iValue) - 1
                                           : 2 * static_cast<uint64_t>(-static_cast<int64_t>(iValue));
        if (mapped <= 255) {
            WriteUe(static_cast<uint32_t>(mapped));
        } else if (mapped <= 0xFFFFFFFFu) {
            WriteUeBig(static_cast<uint32_t>(mapped));
        } else {  // -2^31 maps to 2^32: 32 zeros and the 33-bit value 2^32 + 1
            WriteBits(0, 32);
            WriteBits(1, 1);
            WriteBits(1, 32);
        }
    }

    // Stop bit and zero bits up to the byte boundary; closes the writer:
    // getByteLength() is then the RBSP length.  A closed writer is Reset
    // before it is written again.
    inline void WriteRbspTrailingBits() {
        PutBits(1, 1);
        if (m_uiBitsLeft != 64) {
            const uint32_t n = m_uiBitsLeft;
            const uint32_t a = n & ~7u;
            m_ulCache <<= (n - a);
            m_ulCache <<= a;
            StoreWord(m_ulCache, 8 - a / 8);
        }
        m_uiBitsLeft = 8;
        m_ulCache = 0;
    }

    inline void Reset() {
        m_ulCache = 0;
        m_uiBitsLeft = 64;
        m_pCur = m_pBufStart;
        m_bOverflow = false;
    }

    // Start of the buffer and the number of finished bytes in it.
    const uint8_t* getBuffer() const { return m_pBufStart; }
    uint32_t getByteLength() const { return static_cast<uint32_t>(m_pCur - m_pBufStart); }
    uint32_t getCapacity() const { return static_cast<uint32_t>(m_pBufEnd - m_pBufStart); }
    uint32_t getBitsLeft() const { return m_uiBitsLeft; }
    // Set when bits did not fit into the buffer (or there is no buffer); the
    // RBSP is then incomplete.  Cleared by Reset.
    bool isOverflow() const { return m_bOverflow; }
    // A writer whose buffer could not be had (the object pool drops it).
    bool isValid() const { return m_pBufStart != nullptr; }

private:
    inline void PutBits(uint32_t uiValue, uint32_t uiNumBits) {
        if (uiNumBits < m_uiBitsLeft) {
            m_ulCache = (m_ulCache << uiNumBits) | uiValue;
            m_uiBitsLeft -= uiNumBits;
        } else {
            // The value completes the word; its remaining r bits start the next
            // one (bits above them in the cache are stale and get shifted out).
            const uint32_t r = uiNumBits - m_uiBitsLeft;
            StoreWord((m_ulCache << m_uiBitsLeft) | (static_cast<uint64_t>(uiValue) >> r), 8);
            m_ulCache = uiValue;
            m_uiBitsLeft = 64 - r;
        }
    }

    // Stores the word big-endian at the write position and advances by
    // uiAdvance bytes; a word that does not fit is dropped and reported.
    inline void StoreWord(uint64_t ulWord, uint32_t uiAdvance) {
        if (m_pBufEnd - m_pCur < 8) {
            m_bOverflow = true;
            return;
        }
        const uint64_t be = __builtin_bswap64(ulWord);
        std::memcpy(m_pCur, &be, 8);
        m_pCur += uiAdvance;
    }

    TMemPool* m_pMemPool;
    uint8_t* m_pBufStart;
    uint8_t* m_pCur;
    uint8_t* m_pBufEnd;
    uint32_t m_uiBitsLeft;
    uint64_t m_ulCache;
    bool m_bOverflow;
};

// The object pool of bit writers kept by the NAL unit output.
typedef CH265_MemResourcePool<CBitStreamWriter> CBitWriterPool;

}  // namespace h265_codec
