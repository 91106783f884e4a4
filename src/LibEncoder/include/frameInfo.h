// TFrameInfo: the per-picture state shared by the CTB encoders of one
// encoder.  It holds the position record of every CTB, the line buffers that
// carry reconstructed samples and neighbour records from one CTB row to the
// next, one growable byte buffer per CABAC substream and, with wavefront
// processing, the per-row progress counters and the CABAC context snapshot
// handed from row to row; with SAO also the SAO parameters of every CTB and
// the SAO row buffer.
//
// Everything except the substream buffers and the neighbour line lives in
// one pool block, laid out in this order (each part rounded up to 32 bytes):
//   the TFrameInfo record;
//   the bottom lines: luma iPicWidth rounded up to 128 bytes, each chroma
//     iPicWidth / 2 rounded up to 64 bytes;
//   the TAddr array (iNumCtbInPic records);
//   wavefront only: the 192-byte CABAC context snapshot;
//   the TCabacBsBuf array (one record per substream);
//   wavefront only: the progress counters (iPicHeightbyCtb + 1 entries),
//     then one sleeper count per counter;
//   SAO only: the TSaoParam array (iNumCtbInPic records) and the SAO row
//     buffer (four lines of iPicWidth rounded up to 64 bytes).
// The block is made once per encoder configuration, so no allocation happens
// per picture.
#pragma once

#include <atomic>
#include <cstdint>

#include "encParam.h"
#include "h265Result.h"
#include "osLayer.h"
#include "saoParam.h"

namespace h265_codec {

struct TNborInfo;

// Position of one CTB.  Flags are 0 or 1.
struct TAddr {
    int32_t ctbX;
    int32_t ctbY;
    int32_t ctbAddr;  // raster address ctbY * iPicWidthbyCtb + ctbX
    int32_t isLastCtbCol;
    int32_t isLastCtbRow;
    int32_t isLastCtbInSlice;
};

// One CABAC substream buffer.  The CTB syntax writer grows it when it runs
// low; iBsSize is set when the substream's task finishes.
struct TCabacBsBuf {
    uint8_t* pBufStart;
    uint8_t* pBufEnd;  // end of the capacity
    int32_t iBsSize;   // bytes written
};

constexpr int kWppCtxBufSize = 192;        // CABAC context snapshot (185 bytes used)
constexpr int kNborLineBytesPerCtb = 192;  // 16 neighbour records of 12 bytes
constexpr int kMinSubstreamBufSize = 40960;

struct TFrameInfo {
    uint8_t* pBtmLineY;  // bottom reconstructed line of the CTB row above
    uint8_t* pBtmLineU;
    uint8_t* pBtmLineV;
    TAddr* pCtbAddr;             // iNumCtbInPic records in raster order
    TNborInfo* pBtmNborLine;     // 16 records per CTB column; a block of its own
    TCabacBsBuf* pSubstreamBuf;  // iNumSubstream records
    int32_t iNumSubstream;       // iPicHeightbyCtb with wavefront processing, else 1
    // Wavefront only, else null.  Entry 0 holds iPicWidthbyCtb + 2 (the row
    // above the first row counts as complete); entry y + 1 the number of CTBs
    // row y has published.  One writer per entry; written with release and
    // read with acquire, so what a row stored before publishing is visible
    // to the row that waits for it.
    std::atomic<int32_t>* pWppRowProgress;
    // Wavefront only: per progress entry, the threads blocked waiting on it.
    std::atomic<int32_t>* pWppRowSleepers;
    uint8_t* pWppCtxBuf;   // wavefront only: context snapshot after a row's second CTB
    TSaoParam* pSaoParam;  // SAO only: one record per CTB in raster order
    uint8_t* pSaoRowBuf;   // SAO only: four saved lines
    // Capacity of the block and of the separately allocated buffers, fixed
    // at creation; a reconfiguration must stay inside them.
    int32_t iMaxNumCtbInPic;
    int32_t iMaxPicHeightbyCtb;
    int32_t iMaxPicWidth;
    int32_t iNumSubstreamBuf;  // substream buffers allocated (all released on destroy)
};

// Size of each substream buffer for the picture geometry of pParam: about
// half a 4:2:0 picture (of a CTB row under wavefront processing), the half
// again when the substream spans more than 10 CTBs, at least 40960 bytes,
// rounded up to a multiple of 4.
int32_t substreamBufSize(const TEncParam* pParam);

// Builds the frame info for pParam (geometry, bWppEnable, bSao, pMemPool)
// and stores it in pParam->pFrameInfo.  Null, with "ERROR: bad pointer"
// printed and nothing left allocated, when any part cannot be allocated.
TFrameInfo* createFrameInfo(TEncParam* pParam);
// Fills the position records of a picture coded as one slice.
void initCtbAddrInfoForSingleSlice(TEncParam* pParam, TAddr* pAddr);
// Entry 0 of the progress counters = iPicWidthbyCtb + 2.
void InitWppInfos(TEncParam* pParam, TFrameInfo* pFrameInfo);
// At the start of every picture: clears the progress entries of all rows
// (wavefront only) and the substream sizes.
void InitFrameInfoOnFrameStart(TEncParam* pParam, TFrameInfo* pFrameInfo);
// After a size change: refills the position records, the substream count and
// the progress counters.  H265_ERR_FAIL, with nothing changed, when the new
// geometry needs more CTBs, rows, width or substreams than were allocated.
uint32_t reconfigFrameInfo(TEncParam* pParam, TFrameInfo* pFrameInfo);
// Releases the substream buffers, the neighbour line and the block and clears
// the caller's pointer; a null pointer is ignored.  Returns 0.
int destroyFrameInfo(TFrameInfo*& pFrameInfo);

// Wavefront progress of row `row` (-1: the virtual row above the first).
inline int32_t readWppRowProgress(const TFrameInfo* pFrameInfo, int row) {
    return pFrameInfo->pWppRowProgress[row + 1].load(std::memory_order_acquire);
}
// Publishes that row `row` has finished `count` CTBs; everything the row
// wrote before becomes visible to a reader that sees the count.  Rows blocked
// on the entry are woken.  The store is sequentially consistent so that it
// is ordered before the sleeper check (a release store alone could be passed
// by the load and miss a thread that has just gone to sleep).
inline void publishWppRowProgress(TFrameInfo* pFrameInfo, int row, int32_t count) {
    std::atomic<int32_t>* progress = &pFrameInfo->pWppRowProgress[row + 1];
    progress->store(count, std::memory_order_seq_cst);
    if (pFrameInfo->pWppRowSleepers[row + 1].load(std::memory_order_seq_cst) != 0) wakeWordWaiters(progress);
}
// Waits until row `row` has published at least `count` CTBs: returns at once
// when it has, else blocks until a publication reaches the count.
void waitWppRowProgress(const TFrameInfo* pFrameInfo, int row, int32_t count);

// The progress a row publishes when it gives up before its first CTB (its
// task found no CTB encoder, or the row above gave up): larger than any
// count, so nothing stays blocked on the row, and told apart from a finished
// row (iPicWidthbyCtb + 1) so that the rows below give up too instead of
// reading lines and contexts nobody wrote.
constexpr int32_t kWppRowAbandoned = INT32_MAX;
inline bool wppRowAbandoned(const TFrameInfo* pFrameInfo, int row) {
    return readWppRowProgress(pFrameInfo, row) == kWppRowAbandoned;
}

}  // namespace h265_codec
