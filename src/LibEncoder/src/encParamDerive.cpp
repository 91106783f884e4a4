/*
 * Derives the encoder's working parameters from a configuration and builds the records that depend
 * on them. createEncParam creates a memory pool and allocates the zeroed parameter block and its
 * VPS, SPS and PPS records from it. SetEncParamBase fills in the picture geometry, threading and
 * rate-control switches. InitEncParam then builds the GOP structure, the lambda tables and the MVD
 * cost table before the module ops create the frame info, the parameter sets and the slice header.
 * The parameter sets are filled in a fixed order because the SPS copies buffering values from the
 * first VPS and both read the GOP structure. Teardown runs the other way, and the pool is deleted
 * last because the parameter block itself lives in it.
 */
#include "encParamDerive.h"

#include <cmath>
#include <cstring>
#include <new>

#include "gopStructure.h"
#include "h265Result.h"
#include "lambdaTables.h"
#include "logError.h"

namespace h265_codec {

namespace {

// CTB size in luma samples. It equals 1 << (iLog2MinCuSize + iMaxCuDepth) as set in InitEncParam,
// so the CTB counts here agree with the SPS maximum coding block size.
constexpr int kCtbSize = 64;
constexpr int kNumSpsSubLayers = 4;  // sub-layers 0..3 carry buffering values

// Rounds up to a multiple of 8 by adding 7 and clearing the low three bits: 1918 becomes 1920, and
// 1080 stays 1080.
int roundUp8(int v) { return (v + 7) & ~7; }

// Lambda table entries are integers of at least 1.
int16_t lambdaEntry(double v) {
    // Rounds half up and raises anything below 1 to 1, so 0.57 gives 1 and 145.92 gives 146.
    const double r = std::floor(v + 0.5);
    return static_cast<int16_t>(r < 1.0 ? 1 : r);
}

// Each table holds kQpNum entries of the square root of lambda, then kQpNum entries of lambda
// itself, both indexed by QP.
void storeLambda(int16_t* table, int qp, double lambda) {
    table[kQpNum + qp] = lambdaEntry(lambda);
    table[qp] = lambdaEntry(std::sqrt(lambda));
}

// Lambda factors of the P tables by the number of temporal layers.
const double kPLayerFactors[4][4] = {
    {0.4624, 0, 0, 0},
    {0.578, 0.4624, 0, 0},
    {0.578, 0.4624, 0.4624, 0},
    {0.442, 0.3536, 0.3536, 0.68},
};

void fillLambdaTables(TEncParam* p, int layers, int gopSize) {
    // I slices: the longer the GOP, the lower the lambda, down to half.
    double s = 1.0 - 0.05 * (gopSize - 1);
    s = s < 0.5 ? 0.5 : (s > 1.0 ? 1.0 : s);
    for (int qp = 0; qp < kQpNum; qp++) {
        storeLambda(p->pLambdaTabI, qp, 0.57 * s * std::pow(2.0, (qp - 12) / 3.0));
    }

    // Application types 2 to 6 get computed P lambdas. Any other type copies the fixed g_lambdaSAD
    // and g_lambdaSSD entries into every layer's table.
    const bool computed = p->eAppType >= 2 && p->eAppType <= 6;
    for (int layer = 0; layer < layers; layer++) {
        int16_t* table = p->pLambdaTabP + layer * kLambdaTabSize;
        if (!computed) {
            for (int qp = 0; qp < kQpNum; qp++) {
                table[qp] = static_cast<int16_t>(g_lambdaSAD[qp]);
                table[kQpNum + qp] = static_cast<int16_t>(g_lambdaSSD[qp]);
            }
            continue;
        }
        // Row layers − 1 of kPLayerFactors holds each layer's factor, so layers must lie between 1
        // and 4.
        const double factor = kPLayerFactors[layers - 1][layer];
        for (int qp = 0; qp < kQpNum; qp++) {
            double lambda = 0.95 * factor * std::pow(2.0, (qp - 12) / 3.0);
            if (layer > 0) {
                // Higher layers are referenced less and may spend fewer bits.
                double c = (qp - 12) / 6.0;
                // The multiplier is (qp − 12) / 6 kept within 2 to 4. QP 24 and below doubles the
                // lambda, QP 30 triples it, and QP 36 and above quadruples it.
                c = c < 2.0 ? 2.0 : (c > 4.0 ? 4.0 : c);
                lambda *= c;
            }
            storeLambda(table, qp, lambda);
        }
    }
}

// Takes a block of T's size from the pool and zeroes it, so every field of a record starts at 0.
// Returns null when the pool yields no block.
template <typename T>
T* takeRecord(TMemPool* pool) {
    void* p = getMemBlock(sizeof(T), pool, MEM_ARGS);
    if (p) memset(p, 0, sizeof(T));
    return static_cast<T*>(p);
}

// Frees each VPS, the SPS and the PPS, and sets each pointer to null.
void releaseRecords(TEncParam* p) {
    for (VPS*& vps : p->pVps) {
        releaseMemBlock(vps, MEM_ARGS);
        vps = nullptr;
    }
    releaseMemBlock(p->pSps, MEM_ARGS);
    p->pSps = nullptr;
    releaseMemBlock(p->pPps, MEM_ARGS);
    p->pPps = nullptr;
}

// Every create, reconfig and destroy callback must be set. The Init and reconfig entry points
// reject a table with any of them missing.
bool opsComplete(const TEncParamModuleOps* ops) {
    return ops && ops->createFrameInfo && ops->reconfigFrameInfo && ops->destroyFrameInfo &&
           ops->createSliceHeader && ops->reconfigSliceHeader && ops->destroySliceHeader &&
           ops->createMvdCostTable && ops->destroyMvdCostTable;
}

// The five VPS records, the SPS and the PPS, each only while the one
// before succeeded.
uint32_t initParameterSets(TEncParam* p) {
    uint32_t r = H265_OK;
    // The loop stops at the first failing VPS. The SPS must come after the VPS records because it
    // copies their buffering values from pVps[0].
    for (int i = 0; i < kVpsRecordNum && r == H265_OK; i++) r = Init_video_parameter_set(p->pVps[i], p);
    if (r == H265_OK) r = Init_seq_parameter_set(p->pSps, p, p->pGopStructure);
    if (r == H265_OK) r = Init_pic_parameter_set(p->pPps, p);
    return r;
}

// Logs the failure and reports any missing allocation as H265_ERR_NO_MEM.
uint32_t badPointer() {
    LogError("bad pointer");
    return H265_ERR_NO_MEM;
}

// The frame info, the parameter sets and the slice header.
uint32_t InitEncParamModulesBase(TEncParam* p, const TEncParamModuleOps* ops) {
    // If a later step fails, the frame info already created stays in p, and UnitEncParamBase
    // releases it.
    p->pFrameInfo = ops->createFrameInfo(p);
    if (!p->pFrameInfo) return badPointer();
    const uint32_t r = initParameterSets(p);
    if (r != H265_OK) return r;
    p->pSliceHeader = ops->createSliceHeader(p);
    if (!p->pSliceHeader) return badPointer();
    return H265_OK;
}

// Runs the destructor explicitly because the object was built with placement new in a pool block,
// then returns the block. A second call does nothing because the pointer is cleared.
void destroyGopStructure(TEncParam* p) {
    if (!p->pGopStructure) return;
    p->pGopStructure->~GopStructure();
    releaseMemBlock(p->pGopStructure, MEM_ARGS);
    p->pGopStructure = nullptr;
}

}  // namespace

TEncParam* createEncParam() {
    TMemPool* pool = createMemPool();
    if (!pool) return nullptr;
    TEncParam* p = takeRecord<TEncParam>(pool);
    if (!p) {
        deleteMemPool(pool);
        return nullptr;
    }
    p->pMemPool = pool;
    bool ok = true;
    // The assignment is evaluated before && ok, so every record is still requested after one
    // fails. releaseRecords can then return each one that was obtained.
    for (VPS*& vps : p->pVps) ok = (vps = takeRecord<VPS>(pool)) != nullptr && ok;
    ok = (p->pSps = takeRecord<SPS>(pool)) != nullptr && ok;
    ok = (p->pPps = takeRecord<PPS>(pool)) != nullptr && ok;
    if (!ok) {
        releaseRecords(p);
        releaseMemBlock(p, MEM_ARGS);
        deleteMemPool(pool);
        return nullptr;
    }
    return p;
}

uint32_t SetEncParamBase(TEncParam* p, const ZU265EncConfig* cfg) {
    if (!p || !cfg) return H265_ERR_FAIL;
    p->eAppType = cfg->eAppType;
    p->dFrameRate = cfg->dFrameRate;
    memcpy(p->aiPeriod, cfg->aiPeriod, sizeof(p->aiPeriod));
    p->iGopSize = cfg->iGopSize;
    p->iBitRate = cfg->iBitRate;
    p->iMinQp = cfg->iMinQp;
    p->iMaxQp = cfg->iMaxQp;
    p->iSrcWidth = cfg->iWidth;
    p->iSrcHeight = cfg->iHeight;

    // Worked example for a 1920x1080 source: the coded size stays 1920x1080 and the grid is 30 by
    // 17 CTBs (510 in all). The last CTB row is 1080 % 64 = 56 lines high; a remainder of 0 means
    // a full 64.
    p->iPicWidth = roundUp8(cfg->iWidth);
    p->iPicHeight = roundUp8(cfg->iHeight);
    p->iPicWidthbyCtb = (p->iPicWidth + kCtbSize - 1) / kCtbSize;
    p->iPicHeightbyCtb = (p->iPicHeight + kCtbSize - 1) / kCtbSize;
    p->iNumCtbInPic = p->iPicWidthbyCtb * p->iPicHeightbyCtb;
    p->iLastCtbWidth = p->iPicWidth % kCtbSize ? p->iPicWidth % kCtbSize : kCtbSize;
    p->iLastCtbHeight = p->iPicHeight % kCtbSize ? p->iPicHeight % kCtbSize : kCtbSize;

    // A thread count of 0 or less means one thread, and more than one turns WPP on. The WPP task
    // count is the thread count capped at the number of CTB rows: 8 threads give 8 tasks on a
    // 17-row picture but 4 on a 4-row one.
    p->iThreadNum = cfg->iThreadNum > 0 ? cfg->iThreadNum : 1;
    if (p->iThreadNum > 1) p->bWppEnable = 1;
    p->iWppTaskNum = p->iThreadNum < p->iPicHeightbyCtb ? p->iThreadNum : p->iPicHeightbyCtb;
    if (p->iWppTaskNum < 1) p->iWppTaskNum = 1;

    if (cfg->eAppType == APP_TYPE_STILL || cfg->eAppType == APP_TYPE_ANIMATION) {
        // Pictures of still images and animations keep the minimum QP; the
        // CTB QPs follow the content.
        p->bRcEnable = 1;
        p->bRcCtbEstimate = 0;
        p->bCuQpDelta = 1;
        p->iQp = cfg->iMinQp;
    } else if (cfg->iMinQp == cfg->iMaxQp) {
        p->iQp = cfg->iMinQp;
        p->bRcEnable = 0;
        p->bRcCtbEstimate = 0;
        p->bCuQpDelta = 0;
    } else {
        // Otherwise rate control is on with CU QP deltas, and only APP_TYPE_REENCODE skips the
        // per-CTB estimate. iQp is not set on this path.
        p->bRcEnable = 1;
        p->bCuQpDelta = 1;
        p->bRcCtbEstimate = cfg->eAppType == APP_TYPE_REENCODE ? 0 : 1;
    }
    return H265_OK;
}

uint32_t InitEncParam(TEncParam* p, const TEncConfigExt* cfg, const TEncParamModuleOps* ops) {
    if (!p || !cfg || !opsComplete(ops)) return H265_ERR_FAIL;
    SetEncParamBase(p, cfg);

    // The GOP structure is placement-constructed in a pool block, and createResult reports whether
    // construction succeeded. On failure the structure is destroyed, so pGopStructure is null
    // again.
    void* gopBlock = getMemBlock(sizeof(GopStructure), p->pMemPool, MEM_ARGS);
    if (!gopBlock) return badPointer();
    p->pGopStructure = new (gopBlock) GopStructure(cfg, p->pMemPool);
    const uint32_t gopResult = p->pGopStructure->createResult();
    if (gopResult != H265_OK) {
        LogError("bad pointer");
        destroyGopStructure(p);
        return gopResult;
    }
    // These two GOP values feed the VPS, SPS and PPS that are filled later.
    p->iNonRefTemporalLayer = p->pGopStructure->iNonRefTemporalLayer;
    p->iMaxRefNum = p->pGopStructure->iMaxRefNum;

    // The smallest coding unit is 8 (log2 3), and depth 3 brings the largest to 64, the CTB size.
    // Transforms run from 4 to 32 with no split depth.
    p->iMaxCuDepth = 3;
    p->iLog2MinCuSize = 3;
    p->iLog2MaxTuSize = 5;
    p->iLog2MinTuSize = 2;
    p->iMaxTuDepth = 0;
    p->iMeMethod = cfg->iMeMethod;
    p->bFastSubPelMe = cfg->bFastSubPelMe;
    // Method 1 searches a range of 512; any other method searches 64.
    p->iMeRange = cfg->iMeMethod == 1 ? 512 : 64;

    // Overrides any QP that SetEncParamBase set from iMinQp.
    p->iQp = cfg->iBaseQp;
    p->iBaseQp = cfg->iBaseQp;
    p->bReEncode = 0;
    p->eSliceType = I_SLICE;

    p->bDeblock = cfg->bDeblock;
    p->bSao = cfg->bSao;
    p->bIntraNxNInP = cfg->bIntraNxNInP;
    p->bIntraNxNInI = cfg->bIntraNxNInI;
    p->bTransSkipTrial = cfg->bTransSkipTrial;
    p->bFastCu = cfg->bFastCu;
    p->bIntraFullSearch = cfg->bIntraFullSearch;
    // Recomputed so that a configured WPP request turns WPP on even with one thread.
    p->bWppEnable = (cfg->bWpp || p->iThreadNum > 1) ? 1 : 0;

    // Order matters here. CreateLambdaTable needs the GOP structure built above, and the parameter
    // sets in InitEncParamModulesBase read the GOP structure and the flags set here.
    const uint32_t r = CreateLambdaTable(p);
    if (r != H265_OK) return r;
    p->pMvdCostTable = ops->createMvdCostTable(p);
    if (!p->pMvdCostTable) return badPointer();
    return InitEncParamModulesBase(p, ops);
}

uint32_t InitEncParamBase(TEncParam* p, const ZU265EncConfig* cfg, const TEncParamModuleOps* ops) {
    // Sets the base fields and builds the modules without creating a GOP structure or lambda
    // tables. Init_video_parameter_set fails when pGopStructure is null, so this path needs one
    // already attached to p.
    if (!p || !cfg || !opsComplete(ops)) return H265_ERR_FAIL;
    SetEncParamBase(p, cfg);
    return InitEncParamModulesBase(p, ops);
}

uint32_t reconfigEncParam(TEncParam* p, const ZU265EncConfig* /*cfg*/, const TEncParamModuleOps* ops) {
    // Requires an earlier successful init, because it reconfigures the existing frame info and
    // slice header rather than creating them.
    if (!p || !opsComplete(ops) || !p->pFrameInfo || !p->pSliceHeader) return H265_ERR_FAIL;
    uint32_t r = ops->reconfigFrameInfo(p, p->pFrameInfo);
    if (r != H265_OK) return r;
    r = initParameterSets(p);
    if (r != H265_OK) return r;
    return ops->reconfigSliceHeader(p->pSliceHeader, p);
}

// Rebuilds the parameter sets from the current fields and reports what changed. newSequence is set
// when the SPS or any VPS differs; changed is set when that holds or the PPS differs. Either
// output may be null.
uint32_t refreshParameterSets(TEncParam* p, bool* changed, bool* newSequence) {
    if (!p || !p->pSps || !p->pPps) return H265_ERR_FAIL;
    for (const VPS* vps : p->pVps)
        if (!vps) return H265_ERR_FAIL;
    // The records are cleared before they are filled, so equal contents
    // compare equal byte for byte.
    VPS oldVps[kVpsRecordNum];
    for (int i = 0; i < kVpsRecordNum; i++) oldVps[i] = *p->pVps[i];
    const SPS oldSps = *p->pSps;
    const PPS oldPps = *p->pPps;
    const uint32_t r = initParameterSets(p);
    // A failed rebuild restores the old records, so the set stays as it was before the call.
    if (r != H265_OK) {
        for (int i = 0; i < kVpsRecordNum; i++) *p->pVps[i] = oldVps[i];
        *p->pSps = oldSps;
        *p->pPps = oldPps;
        return r;
    }
    bool sequence = memcmp(&oldSps, p->pSps, sizeof(SPS)) != 0;
    for (int i = 0; i < kVpsRecordNum; i++) sequence = sequence || memcmp(&oldVps[i], p->pVps[i], sizeof(VPS)) != 0;
    if (newSequence) *newSequence = sequence;
    if (changed) *changed = sequence || memcmp(&oldPps, p->pPps, sizeof(PPS)) != 0;
    return H265_OK;
}

uint32_t CreateLambdaTable(TEncParam* p) {
    if (!p || !p->pGopStructure) return H265_ERR_FAIL;
    const int layers = p->pGopStructure->iLog2GopSize + 1;
    const size_t bytes = sizeof(int16_t) * kLambdaTabSize * static_cast<size_t>(layers + 1);
    int16_t* block = static_cast<int16_t*>(getMemBlock(static_cast<unsigned>(bytes), p->pMemPool, MEM_ARGS));
    if (!block) return badPointer();
    p->iNumMvdCostSets = layers;
    p->pLambdaTabP = block;
    p->pLambdaTabI = block + layers * kLambdaTabSize;
    fillLambdaTables(p, layers, p->pGopStructure->iGopPicNum);
    return H265_OK;
}

void DestroyLambdaTable(TEncParam* p) {
    if (!p) return;
    if (p->pLambdaTabP) releaseMemBlock(p->pLambdaTabP, MEM_ARGS);
    p->pLambdaTabP = nullptr;
    p->pLambdaTabI = nullptr;
    p->iNumMvdCostSets = 0;
    p->pSqrtLambdaRow = nullptr;
    p->pLambdaRow = nullptr;
}

void UnitEncParamBase(TEncParam* p, const TEncParamModuleOps* ops) {
    if (!p || !ops) return;
    if (p->pFrameInfo) ops->destroyFrameInfo(p->pFrameInfo);
    p->pFrameInfo = nullptr;
    if (p->pSliceHeader) ops->destroySliceHeader(p->pSliceHeader);
    p->pSliceHeader = nullptr;
}

void UnitEncParam(TEncParam* p, const TEncParamModuleOps* ops) {
    if (!p || !ops) return;
    // Tears down in the reverse of InitEncParam's order: GOP structure, MVD cost table and lambda
    // tables first, then the frame info and slice header.
    destroyGopStructure(p);
    if (p->pMvdCostTable) ops->destroyMvdCostTable(p->pMvdCostTable);
    p->pMvdCostTable = nullptr;
    DestroyLambdaTable(p);
    UnitEncParamBase(p, ops);
}

void destroyEncParam(TEncParam*& p, const TEncParamModuleOps* ops) {
    if (!p) return;
    UnitEncParam(p, ops);
    // The pool pointer is read before the block holding it is released, and the pool is deleted
    // last. The caller's pointer is then null.
    releaseRecords(p);
    TMemPool* pool = p->pMemPool;
    releaseMemBlock(p, MEM_ARGS);
    p = nullptr;
    deleteMemPool(pool);
}

// ---- parameter-set records ----

uint32_t Init_profile_tile_level(profile_tile_level* ptl, const TEncParam* p) {
    if (!ptl || !p) return H265_ERR_FAIL;
    memset(ptl, 0, sizeof(*ptl));
    ptl->general_profile_idc = 1;  // Main
    // Compatibility flags 1 and 2 mark the stream as conforming to the Main and Main 10 profiles.
    ptl->general_profile_compatibility_flag[1] = 1;
    ptl->general_profile_compatibility_flag[2] = 1;
    // No level is signalled: general_level_idc stays 0.
    return H265_OK;
}

uint32_t decide_vps_max_dec_pic_buffering(VPS* vps, const TEncParam* p) {
    if (!vps || !p || !p->pGopStructure) return H265_ERR_FAIL;
    const GopStructure* gop = p->pGopStructure;
    // Copies the buffering and reordering counts of the first four sub-layers from the GOP
    // structure. A latency value of 0 sets no latency limit.
    for (int i = 0; i < kNumSpsSubLayers; i++) {
        vps->vps_max_dec_pic_buffering[i] = gop->acMaxDecPicBuf[i];
        vps->vps_max_num_reorder_pics[i] = gop->acNumReorderPics[i];
        vps->vps_max_latency_increase_plus1[i] = 0;
    }
    return H265_OK;
}

uint32_t Init_video_parameter_set(VPS* vps, const TEncParam* p) {
    if (!vps || !p || !p->pGopStructure) return H265_ERR_FAIL;
    memset(vps, 0, sizeof(*vps));
    vps->vps_video_parameter_set_id = 0;
    // The highest sub-layer is the non-reference temporal layer. Temporal nesting is signalled
    // only when layer 0 is the only sub-layer.
    vps->vps_max_sub_layers_minus1 = static_cast<uint8_t>(p->iNonRefTemporalLayer);
    vps->vps_temporal_id_nesting_flag = p->iNonRefTemporalLayer == 0 ? 1 : 0;
    Init_profile_tile_level(&vps->profile_tier_level, p);
    vps->vps_sub_layer_ordering_info_present_flag = 1;
    decide_vps_max_dec_pic_buffering(vps, p);
    vps->vps_max_layer_id = 0;
    return H265_OK;
}

uint32_t Init_seq_parameter_set(SPS* sps, const TEncParam* p, GopStructure* gop) {
    // pVps[0] must already be filled, because the buffering values below are copied from it.
    if (!sps || !p || !gop || !p->pVps[0]) return H265_ERR_FAIL;
    memset(sps, 0, sizeof(*sps));
    sps->sps_video_parameter_set_id = 0;
    sps->sps_max_sub_layers_minus1 = static_cast<uint8_t>(p->iNonRefTemporalLayer);
    sps->sps_temporal_id_nesting_flag = 1;
    Init_profile_tile_level(&sps->profile_tier_level, p);
    sps->sps_seq_parameter_set_id = 0;
    sps->chroma_format_idc = 1;  // 4:2:0
    sps->separate_colour_plane_flag = 0;
    sps->pic_width_in_luma_samples = static_cast<uint16_t>(p->iPicWidth);
    sps->pic_height_in_luma_samples = static_cast<uint16_t>(p->iPicHeight);
    // The coded size is a multiple of 8; the window crops it back to the
    // configured size (in chroma units, so an odd size keeps one column or
    // row more).
    sps->conformance_window_flag = 1;
    sps->conf_win_left_offset = 0;
    // Offsets count chroma samples. A 1918-wide source is coded 1920 wide and gets a right offset
    // of 1, which crops 2 luma columns.
    sps->conf_win_right_offset = static_cast<uint16_t>((p->iPicWidth - p->iSrcWidth) / 2);
    sps->conf_win_top_offset = 0;
    sps->conf_win_bottom_offset = static_cast<uint16_t>((p->iPicHeight - p->iSrcHeight) / 2);
    sps->bit_depth_luma = 8;
    sps->bit_depth_chroma = 8;
    sps->log2_max_pic_order_cnt_lsb = 8;
    sps->sps_sub_layer_ordering_info_present_flag = 1;
    const VPS* vps = p->pVps[0];
    for (int i = 0; i <= sps->sps_max_sub_layers_minus1; i++) {
        // The VPS stores the buffer size itself, while the SPS stores it minus one.
        sps->sps_max_dec_pic_buffering_minus1[i] = vps->vps_max_dec_pic_buffering[i] - 1;
        sps->sps_max_num_reorder_pics[i] = vps->vps_max_num_reorder_pics[i];
        sps->sps_max_latency_increase_plus1[i] = 0;
    }
    sps->log2_min_luma_coding_block_size = static_cast<uint16_t>(p->iLog2MinCuSize);
    // 3 + 3 gives log2 6, a 64-sample CTB, which matches kCtbSize.
    sps->log2_max_luma_coding_block_size = static_cast<uint16_t>(p->iLog2MinCuSize + p->iMaxCuDepth);
    sps->log2_min_luma_transform_block_size = static_cast<uint16_t>(p->iLog2MinTuSize);
    sps->log2_max_luma_transform_block_size = static_cast<uint16_t>(p->iLog2MaxTuSize);
    sps->max_transform_hierarchy_depth_inter = static_cast<uint8_t>(p->iMaxTuDepth);
    sps->max_transform_hierarchy_depth_intra = static_cast<uint8_t>(p->iMaxTuDepth);
    sps->scaling_list_enabled_flag = 0;
    sps->amp_enabled_flag = 0;
    sps->sample_adaptive_offset_enabled_flag = p->bSao ? 1 : 0;
    sps->pcm_enabled_flag = 0;
    // There is one set per GOP picture plus one. The SPS points at the GOP structure's table
    // rather than holding a copy, so that table must outlive the SPS.
    sps->num_short_term_ref_pic_sets = static_cast<uint8_t>(gop->iGopPicNum + 1);
    sps->st_ref_pic_set = gop->pRpsTab;
    sps->long_term_ref_pics_present_flag = 0;
    sps->sps_temporal_mvp_enabled_flag = 0;
    sps->strong_intra_smoothing_enabled_flag = 0;
    sps->vui_parameters_present_flag = 0;
    sps->sps_extension_flag = 0;
    return H265_OK;
}

uint32_t Init_pic_parameter_set(PPS* pps, const TEncParam* p) {
    if (!pps || !p) return H265_ERR_FAIL;
    memset(pps, 0, sizeof(*pps));
    pps->pps_pic_parameter_set_id = 0;
    pps->pps_seq_parameter_set_id = 0;
    // With aiPeriod[0] equal to 1, both lists default to 4 active references. Otherwise list 1
    // gets one, and list 0 gets max(max(iNonRefTemporalLayer, 1) − 1, iMaxRefNum − 1) + 1. For
    // layer 2 with one reference, that is 2.
    if (p->aiPeriod[0] == 1) {
        pps->num_ref_idx_l0_default_active_minus1 = 3;
        pps->num_ref_idx_l1_default_active_minus1 = 3;
    } else {
        const int t = (p->iNonRefTemporalLayer > 1 ? p->iNonRefTemporalLayer : 1) - 1;
        const int l0 = t > p->iMaxRefNum - 1 ? t : p->iMaxRefNum - 1;
        pps->num_ref_idx_l0_default_active_minus1 = static_cast<uint8_t>(l0);
        pps->num_ref_idx_l1_default_active_minus1 = 0;
    }
    pps->init_qp_minus26 = 0;
    pps->constrained_intra_pred_flag = 0;
    pps->transform_skip_enabled_flag = p->bTransSkipTrial ? 1 : 0;
    pps->cu_qp_delta_enabled_flag = p->bCuQpDelta ? 1 : 0;
    pps->diff_cu_qp_delta_depth = 0;
    pps->pps_cb_qp_offset = 0;
    pps->pps_cr_qp_offset = 0;
    pps->pps_slice_chroma_qp_offsets_present_flag = 0;
    pps->weighted_pred_flag = 0;
    pps->weighted_bipred_flag = 0;
    pps->transquant_bypass_enabled_flag = 0;
    pps->tiles_enabled_flag = 0;
    // WPP is signalled through the entropy coding sync flag.
    pps->entropy_coding_sync_enabled_flag = p->bWppEnable ? 1 : 0;
    pps->pps_loop_filter_across_slices_enabled_flag = 1;
    pps->deblocking_filter_control_present_flag = 1;
    // Deblocking is signalled as a disable flag, so this flag is the inverse of bDeblock.
    pps->pps_deblocking_filter_disabled_flag = p->bDeblock ? 0 : 1;
    // Default-type encoders and animations filter more strongly, and their
    // slices may override the offsets.
    if (p->eAppType < 2 || p->eAppType == APP_TYPE_ANIMATION) {
        pps->deblocking_filter_override_enabled_flag = 1;
        pps->pps_beta_offset_div2 = 4;
        pps->pps_tc_offset_div2 = 4;
    }
    pps->pps_scaling_list_data_present_flag = 0;
    pps->lists_modification_present_flag = 0;
    pps->log2_parallel_merge_level = 2;
    pps->slice_segment_header_extension_present_flag = 0;
    pps->pps_extension_flag = 0;
    return H265_OK;
}

}  // namespace h265_codec
