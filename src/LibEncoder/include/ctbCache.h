// CTB cache load and store.  Before a CTB is decided its CTB encoder copies
// into its TCtbCache what the decision needs from outside the CTB: source
// samples, the reconstructed samples bordering the CTB on the left and above
// (intra prediction) and the neighbour records around it (most probable
// modes, merge/AMVP candidates, split-flag contexts, deblocking).  After the
// decision it copies out the reconstruction into the picture and the bottom
// row of samples and records into the frame's line buffers for the CTB row
// below.
//
// The left column and left records of a CTB come from the cache itself: it
// still holds the CTB (x - 1, y) that the same encoder coded just before.
// Loads are split into the part that needs nothing of the row above and the
// part that does (wavefront coding waits in between); the bottom-line store
// is the part the row below needs.
//
// Copies never leave the picture's rows: in the last CTB column only the
// 16-byte groups holding picture samples are moved, and the above-right half
// of the top line, which no decision reads there, is filled from the last
// sample above the CTB.
#pragma once

#include <cstdint>

#include "CtbDefine.h"
#include "picBuffer.h"

namespace h265_codec {

// Source samples of CTB (ctbX, ctbY): rows (64, or iLastCtbHeight in the last
// CTB row) of 64 luma and rows / 2 of 32 chroma samples.
void ctbCacheLoadSrcYuv(TCtbCache* cache, const YUV* src, int ctbX, int ctbY, int rows);

// Left reference column of CTB (x > 0) from the reconstruction and the top
// line of the CTB coded just before: corner = top line entry 63 (31 chroma),
// then column 63 (31) of the reconstruction.
void CtbCacheLoadIntraRefLeft(TCtbCache* cache);

// Top reference lines of a CTB below the first row: 128 luma samples from
// btmY + 64 * ctbX and 64 of each chroma line from 32 * ctbX (the bottom rows
// of the CTBs above and above-right).
void ctbCacheLoadTopLines(TCtbCache* cache, const uint8_t* btmY, const uint8_t* btmU,
                          const uint8_t* btmV, int ctbX, bool lastCtbCol);

// Neighbour grid of a CTB: column 0 from the previous CTB's right column
// (unavailable at x = 0; motion vectors only in P slices), row 0 from the
// frame's neighbour line (unavailable in the first row, intra mode DC),
// everything inside the CTB cleared.
void CtbCacheLoadNbor(TCtbCache* cache, const TNborInfo* btmNborLine, int ctbX, int ctbY,
                      bool lastCtbCol, bool pSlice);

// Lines for the row below: reconstruction row 63 (31 chroma) to the bottom
// lines at 64 * ctbX (32 * ctbX), grid row 16 to the neighbour line at
// 16 * ctbX.
void ctbCacheStoreBtmLines(const TCtbCache* cache, uint8_t* btmY, uint8_t* btmU, uint8_t* btmV,
                           TNborInfo* btmNborLine, int ctbX);

// Bottom lines of a last CTB column that is width (< 64, a multiple of 8)
// samples wide: past the picture's right edge the CTB's row holds no picture
// samples, so luma 64 * ctbX + width .. + 63 and chroma 32 * ctbX + width / 2
// .. + 31 repeat the last picture sample.  The CTB to the left reads them as
// its above-right references, where a decoder substitutes exactly that
// sample for the ones outside the picture.
void ctbCachePadBtmLines(uint8_t* btmY, uint8_t* btmU, uint8_t* btmV, int ctbX, int width);

// Reconstruction of CTB (ctbX, ctbY) into the picture: rows luma rows (64, or
// the picture height modulo 64 in the last row when not 0), rows / 2 chroma.
void CtbCacheStoreRecYuv(const TCtbCache* cache, YUV* rec, int ctbX, int ctbY, int rows);

}  // namespace h265_codec

namespace h265_codec {

struct TEncParam;

// The cache of ctbInfo's CTB (pCurAddr) against the encoder's current input
// picture, reconstructed picture and frame info.
//   CtbCacheLoad_NonWait:      source samples, left reference column (x > 0).
//   CtbCacheLoad_WaitTopRight: top reference lines (y > 0), neighbour grid;
//                              under wavefront coding after the wait for the
//                              row above.
//   CtbCacheStore_NeededByBtm: bottom lines and records for the row below
//                              (not in the last CTB row); before the CTB
//                              publishes its progress.
//   CtbCacheStore_NonWait:     the reconstruction into the picture.
void CtbCacheLoad(TCtbInfo* ctbInfo, TEncParam* param);
void CtbCacheLoad_NonWait(TCtbInfo* ctbInfo, TEncParam* param);
void CtbCacheLoad_WaitTopRight(TCtbInfo* ctbInfo, TEncParam* param);
void CtbCacheStore(TCtbInfo* ctbInfo, TEncParam* param);
void CtbCacheStore_NeededByBtm(TCtbInfo* ctbInfo, TEncParam* param);
void CtbCacheStore_NonWait(TCtbInfo* ctbInfo, TEncParam* param);
// Called at the start of a slice task; nothing to prepare.
void ctbCacheInitOnTaskStart(TCtbInfo* ctbInfo, TEncParam* param);

}  // namespace h265_codec
