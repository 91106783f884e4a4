// Life cycle of an encoder's parameter block (TEncParam): creation with its
// private memory pool and parameter-set records, the fields derived from the
// configuration, the GOP structure, the lambda tables, the values of the
// VPS, SPS, PPS and profile-tier-level records, and the release of it all.
//
// The block also holds objects that other modules build: the frame info,
// the slice header and the MVD cost table.  They are made and released
// through a TEncParamModuleOps table that the encoder hands in, so the
// parameter block does not depend on how those modules are built.
#pragma once

#include <cstdint>

#include "ZU265EncDef.h"
#include "encParam.h"
#include "paramSets.h"

namespace h265_codec {

class GopStructure;

// Makers and releasers of the modules the parameter block points at.
// Every entry is required.
struct TEncParamModuleOps {
    // Null when the frame info cannot be made.
    TFrameInfo* (*createFrameInfo)(TEncParam* pParam);
    // After a size change within the size the frame info was made for.
    uint32_t (*reconfigFrameInfo)(TEncParam* pParam, TFrameInfo* pFrameInfo);
    // Releases and clears; a null pointer is left alone.
    int (*destroyFrameInfo)(TFrameInfo*& pFrameInfo);
    // The encoder's slice header with its constant members; null on failure.
    slice_segment_header* (*createSliceHeader)(TEncParam* pParam);
    uint32_t (*reconfigSliceHeader)(slice_segment_header* pHeader, TEncParam* pParam);
    void (*destroySliceHeader)(slice_segment_header*& pHeader);
    // Needs iMeRange, iNumMvdCostSets and pLambdaTabP; null on failure.
    TMvdCostTable* (*createMvdCostTable)(TEncParam* pParam);
    void (*destroyMvdCostTable)(TMvdCostTable*& pTable);
};

// A zeroed parameter block from a new private pool (kept in pMemPool), with
// its five VPS records, its SPS and its PPS taken from that pool.  Null when
// any of them cannot be allocated (nothing is then left behind).
TEncParam* createEncParam();

// Copies the configuration and derives the picture geometry, the thread and
// wavefront numbers and the rate-control switches.  H265_OK, or
// H265_ERR_FAIL for a null argument.
uint32_t SetEncParamBase(TEncParam* pParam, const ZU265EncConfig* pCfg);

// Full initialisation of a new encoder: SetEncParamBase, the GOP structure,
// the fixed coding tools and switches, the lambda tables, the MVD cost table,
// the frame info, the parameter sets and the slice header.  H265_OK;
// H265_ERR_NO_MEM after "ERROR: bad pointer" when a part cannot be made
// (H265_ERR_FAIL when the configuration asks for fewer references than its
// GOP needs).  A failed initialisation is undone by UnitEncParam.
uint32_t InitEncParam(TEncParam* pParam, const TEncConfigExt* pCfg, const TEncParamModuleOps* pOps);

// Re-initialisation for a new configuration of the same application type,
// after UnitEncParamBase: SetEncParamBase, then the frame info, the
// parameter sets and the slice header.
uint32_t InitEncParamBase(TEncParam* pParam, const ZU265EncConfig* pCfg, const TEncParamModuleOps* pOps);

// After SetEncParamBase has taken a new picture size within the size the
// encoder was made for: the frame info, the parameter sets and the slice
// header follow it.  pCfg is not read.
uint32_t reconfigEncParam(TEncParam* pParam, const ZU265EncConfig* pCfg, const TEncParamModuleOps* pOps);

// After SetEncParamBase has taken a configuration of the same picture size:
// rebuilds the VPS, SPS and PPS records from the parameters and tells whether
// what they carry changed (*changed), and whether the VPS or SPS did
// (*newSequence: the next picture must then start a new coded sequence).
// H265_OK, or the error of a record (the old records are then kept).
uint32_t refreshParameterSets(TEncParam* pParam, bool* changed, bool* newSequence);

// One block of (iNumMvdCostSets + 1) tables of kLambdaTabSize entries: a P
// table per temporal layer of the GOP structure (pLambdaTabP), then the I
// table (pLambdaTabI).  H265_OK, or H265_ERR_NO_MEM after "ERROR: bad
// pointer" (H265_ERR_FAIL without a GOP structure).
uint32_t CreateLambdaTable(TEncParam* pParam);
// Releases the block and clears the table and row pointers and the count.
void DestroyLambdaTable(TEncParam* pParam);

// Releases the frame info and the slice header.
void UnitEncParamBase(TEncParam* pParam, const TEncParamModuleOps* pOps);
// Releases the GOP structure, the MVD cost table, the lambda tables, then
// what UnitEncParamBase releases.  Safe on a partly initialised block.
void UnitEncParam(TEncParam* pParam, const TEncParamModuleOps* pOps);
// UnitEncParam, then the parameter-set records and the block itself; the
// private pool is deleted last and the caller's pointer cleared.  Nothing
// for a null pointer.
void destroyEncParam(TEncParam*& pParam, const TEncParamModuleOps* pOps);

// Parameter-set records from the derived fields.  Each clears its record
// first.  H265_OK, or H265_ERR_FAIL for a null argument or a block without
// its GOP structure.
uint32_t Init_profile_tile_level(profile_tile_level* pPtl, const TEncParam* pParam);
uint32_t decide_vps_max_dec_pic_buffering(VPS* pVps, const TEncParam* pParam);
uint32_t Init_video_parameter_set(VPS* pVps, const TEncParam* pParam);
// Takes the picture buffering from the first VPS record of pParam and
// points st_ref_pic_set at the GOP's sets (its key set included).
uint32_t Init_seq_parameter_set(SPS* pSps, const TEncParam* pParam, GopStructure* pGop);
uint32_t Init_pic_parameter_set(PPS* pPps, const TEncParam* pParam);

}  // namespace h265_codec
