// Layout, set-up and release of the per-picture frame info block.
#include "frameInfo.h"

#include <cassert>
#include <cstring>
#include <new>

#include "h265Result.h"
#include "logError.h"
#include "osLayer.h"

namespace h265_codec {

namespace {

// Builds, resets and releases a per-picture record of encoder work buffers. One pool block holds
// the record followed by fixed-size parts, and layoutOf computes those parts' sizes in the same
// order createFrameInfo carves them. The substream bitstream buffers and the bottom neighbour line
// are separate pool blocks that the record owns, and releaseParts frees them before the main block
// is freed. reconfigFrameInfo reuses a block only while the new parameters fit the maxima recorded
// at creation. InitFrameInfoOnFrameStart clears per-picture counters, and waitWppRowProgress lets
// a thread wait until another CTB row has published enough progress.
inline size_t roundUp(size_t v, size_t a) { return (v + a - 1) / a * a; }

// Byte sizes of the parts of the block, in layout order.
struct FrameInfoLayout {
    // Each size is already rounded to its alignment, so each part's offset is the sum of the sizes
    // before it.
    size_t record, lineY, lineC, addr, ctx, bsBuf, progress, sao, saoRow;
    // lineC counts twice, once for the U line and once for the V line.
    size_t total() const { return record + lineY + 2 * lineC + addr + ctx + bsBuf + progress + sao + saoRow; }
};

// With WPP each CTB row is its own substream; otherwise the picture is one.
int32_t numSubstreams(const TEncParam* p) { return p->bWppEnable ? p->iPicHeightbyCtb : 1; }

FrameInfoLayout layoutOf(const TEncParam* p) {
    const size_t width = static_cast<size_t>(p->iPicWidth);
    const size_t ctbs = static_cast<size_t>(p->iNumCtbInPic);
    FrameInfoLayout l;
    l.record = roundUp(sizeof(TFrameInfo), 32);
    // Example: width 1000 gives lineY = roundUp(1000, 128) = 1024 and lineC = roundUp(500, 64) =
    // 512.
    l.lineY = roundUp(width, 128);
    l.lineC = roundUp(width / 2, 64);
    l.addr = roundUp(ctbs * sizeof(TAddr), 32);
    l.ctx = p->bWppEnable ? kWppCtxBufSize : 0;
    // One TCabacBsBuf descriptor per substream; the bytes they point to are allocated separately
    // in createFrameInfo.
    l.bsBuf = roundUp(static_cast<size_t>(numSubstreams(p)) * sizeof(TCabacBsBuf), 32);
    // The progress counters, then as many sleeper counts.
    l.progress =
        p->bWppEnable ? roundUp(2 * (static_cast<size_t>(p->iPicHeightbyCtb) + 1) * sizeof(std::atomic<int32_t>), 32)
                      : 0;
    l.sao = p->bSao ? roundUp(ctbs * sizeof(TSaoParam), 32) : 0;
    // Four lines of width rounded to 64. Both SAO parts are zero-sized when SAO is off, so
    // createFrameInfo must skip them under the same condition.
    l.saoRow = p->bSao ? 4 * roundUp(width, 64) : 0;
    return l;
}

// Counts on iNumSubstreamBuf rather than iNumSubstream, so after a failed createFrameInfo only the
// buffers actually obtained are freed. Every pointer and the count are reset, so a repeated call
// frees nothing.
void releaseParts(TFrameInfo* fi) {
    for (int32_t i = 0; i < fi->iNumSubstreamBuf; ++i) {
        if (fi->pSubstreamBuf[i].pBufStart) releaseMemBlock(fi->pSubstreamBuf[i].pBufStart, MEM_ARGS);
        fi->pSubstreamBuf[i] = TCabacBsBuf{nullptr, nullptr, 0};
    }
    fi->iNumSubstreamBuf = 0;
    if (fi->pBtmNborLine) releaseMemBlock(fi->pBtmNborLine, MEM_ARGS);
    fi->pBtmNborLine = nullptr;
}

}  // namespace

// Budgets 1.5 bytes per sample over the area one substream covers: one 64-line CTB row with WPP,
// otherwise the whole picture. The budget is halved above 10 CTBs, raised to kMinSubstreamBufSize
// and rounded up to a multiple of 4. Example: WPP, width 1920, 30 CTBs per row gives 1920*3*64/2 =
// 184320, halved to 92160.
int32_t substreamBufSize(const TEncParam* pParam) {
    const int64_t w = pParam->iPicWidth;
    const int64_t h = pParam->bWppEnable ? 64 : pParam->iPicHeight;
    const int64_t ctbs = pParam->bWppEnable ? pParam->iPicWidthbyCtb : pParam->iNumCtbInPic;
    const double f = ctbs > 10 ? 0.5 : 1.0;
    int64_t m = static_cast<int64_t>(static_cast<double>((w * 3 * h) / 2) * f + 0.5);
    if (m < kMinSubstreamBufSize) m = kMinSubstreamBufSize;
    return static_cast<int32_t>((m + 3) & ~int64_t{3});
}

// Raster order for a single slice covering the picture; only the bottom-right CTB is flagged as
// last in the slice. pAddr must have room for cols*rows entries.
void initCtbAddrInfoForSingleSlice(TEncParam* pParam, TAddr* pAddr) {
    const int32_t cols = pParam->iPicWidthbyCtb;
    const int32_t rows = pParam->iPicHeightbyCtb;
    for (int32_t y = 0; y < rows; ++y) {
        for (int32_t x = 0; x < cols; ++x) {
            TAddr& a = pAddr[y * cols + x];
            a.ctbX = x;
            a.ctbY = y;
            a.ctbAddr = y * cols + x;
            a.isLastCtbCol = x == cols - 1;
            a.isLastCtbRow = y == rows - 1;
            a.isLastCtbInSlice = x == cols - 1 && y == rows - 1;
        }
    }
}

// Entry 0 stands for the row above row 0, since waits read index row+1. Setting it to
// iPicWidthbyCtb + 2 lets a wait on row -1 pass at once for any count up to that value.
void InitWppInfos(TEncParam* pParam, TFrameInfo* pFrameInfo) {
    if (!pFrameInfo->pWppRowProgress) return;
    pFrameInfo->pWppRowProgress[0].store(pParam->iPicWidthbyCtb + 2, std::memory_order_release);
}

// Clears entries 1..rows each picture while entry 0 keeps what InitWppInfos stored. Only the
// currently active substreams have their byte counts zeroed.
void InitFrameInfoOnFrameStart(TEncParam* pParam, TFrameInfo* pFrameInfo) {
    if (pParam->bWppEnable && pFrameInfo->pWppRowProgress) {
        for (int32_t y = 1; y <= pParam->iPicHeightbyCtb; ++y) {
            pFrameInfo->pWppRowProgress[y].store(0, std::memory_order_relaxed);
        }
    }
    for (int32_t i = 0; i < pFrameInfo->iNumSubstream; ++i) pFrameInfo->pSubstreamBuf[i].iBsSize = 0;
}

// getMemBlock takes an unsigned size, so a layout over 32 bits is treated as a failed allocation
// rather than truncated.
TFrameInfo* createFrameInfo(TEncParam* pParam) {
    const FrameInfoLayout l = layoutOf(pParam);
    const size_t data_size = l.total();
    uint8_t* p_mem =
        data_size <= 0xFFFFFFFFu
            ? static_cast<uint8_t*>(getMemBlock(static_cast<unsigned>(data_size), pParam->pMemPool, MEM_ARGS))
            : nullptr;
    if (!p_mem) {
        LogError("bad pointer");
        return nullptr;
    }
    // Zeroing leaves the pointers of disabled parts (WPP, SAO) null, and reconfigFrameInfo,
    // InitWppInfos and InitFrameInfoOnFrameStart test those pointers.
    std::memset(p_mem, 0, data_size);

    uint8_t* p = p_mem;
    // The record sits at the block start, so releasing the record's address in destroyFrameInfo
    // frees the whole block.
    TFrameInfo* fi = new (p) TFrameInfo();
    p += l.record;
    fi->pBtmLineY = p;
    p += l.lineY;
    fi->pBtmLineU = p;
    p += l.lineC;
    fi->pBtmLineV = p;
    p += l.lineC;
    fi->pCtbAddr = reinterpret_cast<TAddr*>(p);
    p += l.addr;
    // The carve order must match layoutOf part for part; the assert below checks that exactly
    // total() bytes were used.
    if (pParam->bWppEnable) {
        fi->pWppCtxBuf = p;
        p += l.ctx;
    }
    fi->pSubstreamBuf = reinterpret_cast<TCabacBsBuf*>(p);
    p += l.bsBuf;
    if (pParam->bWppEnable) {
        const int32_t entries = pParam->iPicHeightbyCtb + 1;
        fi->pWppRowProgress = reinterpret_cast<std::atomic<int32_t>*>(p);
        fi->pWppRowSleepers = fi->pWppRowProgress + entries;
        // Constructs all 2*(rows+1) atomics: rows+1 progress counters, then the sleeper counts
        // that pWppRowSleepers points into.
        for (int32_t y = 0; y < 2 * entries; ++y) new (&fi->pWppRowProgress[y]) std::atomic<int32_t>(0);
        p += l.progress;
    }
    if (pParam->bSao) {
        fi->pSaoParam = reinterpret_cast<TSaoParam*>(p);
        p += l.sao;
        fi->pSaoRowBuf = p;
        p += l.saoRow;
    }
    const uint8_t* p_end = p;
    assert(p_end == (p_mem + data_size));
    (void)p_end;

    fi->iNumSubstream = numSubstreams(pParam);
    fi->iMaxNumCtbInPic = pParam->iNumCtbInPic;
    fi->iMaxPicHeightbyCtb = pParam->iPicHeightbyCtb;
    fi->iMaxPicWidth = pParam->iPicWidth;
    // Published before the substream buffers are requested, so the failure path destroys the
    // record through pParam->pFrameInfo, which destroyFrameInfo also sets to null.
    pParam->pFrameInfo = fi;
    initCtbAddrInfoForSingleSlice(pParam, fi->pCtbAddr);

    bool ok = true;
    const int32_t bufSize = substreamBufSize(pParam);
    // iNumSubstreamBuf is raised after each buffer is obtained, so a failure part-way leaves
    // exactly the obtained buffers for releaseParts.
    for (int32_t i = 0; i < fi->iNumSubstream && ok; ++i) {
        uint8_t* buf = static_cast<uint8_t*>(getMemBlock(static_cast<unsigned>(bufSize), pParam->pMemPool, MEM_ARGS));
        if (!buf) {
            ok = false;
            break;
        }
        fi->pSubstreamBuf[i] = TCabacBsBuf{buf, buf + bufSize, 0};
        fi->iNumSubstreamBuf = i + 1;
    }
    if (ok) {
        const unsigned nborBytes = static_cast<unsigned>(pParam->iPicWidthbyCtb) * kNborLineBytesPerCtb;
        void* line = getMemBlock(nborBytes, pParam->pMemPool, MEM_ARGS);
        if (line) {
            std::memset(line, 0, nborBytes);
            fi->pBtmNborLine = static_cast<TNborInfo*>(line);
        } else {
            ok = false;
        }
    }
    if (!ok) {
        LogError("bad pointer");
        destroyFrameInfo(pParam->pFrameInfo);
        return nullptr;
    }
    InitWppInfos(pParam, fi);
    return fi;
}

uint32_t reconfigFrameInfo(TEncParam* pParam, TFrameInfo* pFrameInfo) {
    // The block is reused only if the new picture fits the CTB count, width and CTB rows it was
    // built for, enough substream buffers were allocated, and the WPP or SAO parts exist when now
    // enabled. On failure nothing in the record changes.
    if (pParam->iNumCtbInPic > pFrameInfo->iMaxNumCtbInPic || pParam->iPicWidth > pFrameInfo->iMaxPicWidth ||
        pParam->iPicHeightbyCtb > pFrameInfo->iMaxPicHeightbyCtb ||
        numSubstreams(pParam) > pFrameInfo->iNumSubstreamBuf || (pParam->bWppEnable && !pFrameInfo->pWppRowProgress) ||
        (pParam->bSao && !pFrameInfo->pSaoParam)) {
        return H265_ERR_FAIL;
    }
    initCtbAddrInfoForSingleSlice(pParam, pFrameInfo->pCtbAddr);
    pFrameInfo->iNumSubstream = numSubstreams(pParam);
    if (pParam->bWppEnable) InitWppInfos(pParam, pFrameInfo);
    return H265_OK;
}

// The pointer is taken by reference and nulled before anything is freed; a null pointer returns 0
// and frees nothing.
int destroyFrameInfo(TFrameInfo*& pFrameInfo) {
    if (!pFrameInfo) return 0;
    TFrameInfo* fi = pFrameInfo;
    pFrameInfo = nullptr;
    releaseParts(fi);
    fi->~TFrameInfo();
    releaseMemBlock(fi, MEM_ARGS);
    return 0;
}

void waitWppRowProgress(const TFrameInfo* pFrameInfo, int row, int32_t count) {
    // Row r publishes at index r+1, so row -1 maps to entry 0.
    std::atomic<int32_t>* progress = &pFrameInfo->pWppRowProgress[row + 1];
    if (progress->load(std::memory_order_acquire) >= count) return;
    // Registered before the progress is read again: either this read sees
    // the publication or the publisher sees the sleeper and wakes it.
    std::atomic<int32_t>* sleepers = &pFrameInfo->pWppRowSleepers[row + 1];
    // Sequentially consistent, like the reload below, so the registration and the recheck cannot
    // be reordered.
    sleepers->fetch_add(1, std::memory_order_seq_cst);
    for (;;) {
        const int32_t seen = progress->load(std::memory_order_seq_cst);
        if (seen >= count) break;
        // The loop rechecks after each return from waitWord, so an early wake-up only costs
        // another load.
        waitWord(progress, seen);
    }
    // The sleeper registration is dropped only after the wanted count has been seen.
    sleepers->fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace h265_codec
