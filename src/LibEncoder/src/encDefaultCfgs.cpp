// Default internal settings per application type.
#include "ZU265EncDef.h"
#include "memAlloc.h"

namespace h265_codec {

// A null cfg is ignored. NxN intra is turned on for re-encoding, still and animation types, and
// transform-skip trials only for re-encoding and still.
void FillDefaultCfgs(TEncConfigExt* cfg, ZU265EncAppType type) {
    if (!cfg) return;
    const bool reencode = type == APP_TYPE_REENCODE;
    const bool still = type == APP_TYPE_STILL;
    const bool animation = type == APP_TYPE_ANIMATION;
    const bool nxnIntra = reencode || still || animation;

    cfg->eAppType = type;
    cfg->iLog2GopSize = 0;
    cfg->iNonRefTemporalLayer = 3;
    cfg->iMaxRefNum = 1;
    cfg->bExtraRefNotUsed = 0;
    cfg->bSpare = 0;
    cfg->iBaseQp = 30;
    cfg->bDeblock = 1;
    cfg->bSao = 1;
    cfg->bWpp = 0;
    // Re-encoding favours compression: content search over a wide range and
    // sub-sample search with the real interpolation filters.
    cfg->iMeMethod = reencode ? 1 : 0;
    cfg->iMeOption = 0;
    cfg->bFastSubPelMe = reencode ? 0 : 1;
    cfg->bIntraNxNInP = nxnIntra ? 1 : 0;
    cfg->bIntraNxNInI = nxnIntra ? 1 : 0;
    cfg->bTransSkipTrial = (reencode || still) ? 1 : 0;
    cfg->bFastCu = 1;
    cfg->bIntraFullSearch = 0;
    cfg->iLogLevel = 2;
    cfg->iLogOption = 2;
    cfg->bReconDump = 0;
    cfg->pReconPath = nullptr;
}

TEncConfigExt* createEncCfg(ZU265EncAppType type) {
    // Returns null without filling when allocation fails. Release with destroyEncCfg, which frees
    // through the matching freeBase.
    TEncConfigExt* cfg = static_cast<TEncConfigExt*>(mallocBase(sizeof(TEncConfigExt), MEM_ARGS));
    if (cfg) FillDefaultCfgs(cfg, type);
    return cfg;
}

void destroyEncCfg(TEncConfigExt* cfg) { freeBase(cfg, MEM_ARGS); }

}  // namespace h265_codec
