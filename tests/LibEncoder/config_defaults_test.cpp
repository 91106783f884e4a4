// Default internal settings per application type.
#include <gtest/gtest.h>

#include <cstring>

#include "ZU265EncDef.h"

using namespace h265_codec;

namespace {

// One row of the expected table: the application type passed in and the five internal settings
// that vary by type. All others are checked against constants shared by every row.
struct Defaults {
    int32_t appType;
    int32_t iMeMethod;
    int32_t bFastSubPelMe;
    uint8_t bIntraNxNInP;
    uint8_t bIntraNxNInI;
    uint8_t bTransSkipTrial;
};

// A configuration whose public part carries recognisable values and whose
// internal part is filled with garbage before the defaults are applied.
TEncConfigExt filled(int32_t appType) {
    TEncConfigExt cfg;
    // Filling with 0xCD makes any internal field that FillDefaultCfgs leaves unset show up as
    // garbage, not as a zero that could match an expected default by chance.
    memset(&cfg, 0xCD, sizeof(cfg));
    // Public fields get distinct non-default values, so the test would notice if FillDefaultCfgs
    // overwrote the caller's part.
    cfg.iWidth = 640;
    cfg.iHeight = 480;
    cfg.dFrameRate = 12.5;
    cfg.iBitRate = 900;
    cfg.aiPeriod[0] = 7;
    cfg.aiPeriod[1] = 8;
    cfg.aiPeriod[2] = 9;
    cfg.iGopSize = 16;
    cfg.iThreadNum = 3;
    cfg.iMinQp = 22;
    cfg.iMaxQp = 40;
    // The cast lets out-of-range integers such as -4 or 100 reach FillDefaultCfgs, so the fallback
    // to the default column can be checked.
    FillDefaultCfgs(&cfg, static_cast<ZU265EncAppType>(appType));
    return cfg;
}

}  // namespace

TEST(FillDefaultCfgs, EveryApplicationTypeGetsItsColumn) {
    const Defaults table[] = {
        // type                 me  fastSub nxnP nxnI tskip
        {APP_TYPE_DEFAULT,       0, 1,      0,   0,   0},
        {APP_TYPE_REENCODE,      1, 0,      1,   1,   1},
        {APP_TYPE_STILL,         0, 1,      1,   1,   1},
        {APP_TYPE_ANIMATION,     0, 1,      1,   1,   0},
        {0,                      0, 1,      0,   0,   0},  // unknown types: default column
        {3,                      0, 1,      0,   0,   0},
        {-4,                     0, 1,      0,   0,   0},
        {100,                    0, 1,      0,   0,   0},
    };
    for (const Defaults& d : table) {
        // One loop covers every row, so SCOPED_TRACE tags each failure with the type under test.
        SCOPED_TRACE(d.appType);
        const TEncConfigExt cfg = filled(d.appType);
        // The type is stored exactly as passed, even for unknown values such as 100, while the
        // settings below fall back to the default column.
        EXPECT_EQ(cfg.eAppType, d.appType);
        // Settings shared by all columns.
        EXPECT_EQ(cfg.iLog2GopSize, 0);
        EXPECT_EQ(cfg.iNonRefTemporalLayer, 3);
        EXPECT_EQ(cfg.iMaxRefNum, 1);
        EXPECT_EQ(cfg.bExtraRefNotUsed, 0);
        EXPECT_EQ(cfg.bSpare, 0);
        EXPECT_EQ(cfg.iBaseQp, 30);
        EXPECT_EQ(cfg.bDeblock, 1);
        EXPECT_EQ(cfg.bSao, 1);
        EXPECT_EQ(cfg.bWpp, 0);
        EXPECT_EQ(cfg.iMeOption, 0);
        EXPECT_EQ(cfg.bFastCu, 1);
        EXPECT_EQ(cfg.bIntraFullSearch, 0);
        EXPECT_EQ(cfg.iLogLevel, 2);
        EXPECT_EQ(cfg.iLogOption, 2);
        EXPECT_EQ(cfg.bReconDump, 0);
        EXPECT_EQ(cfg.pReconPath, nullptr);
        // Settings that differ by type.
        EXPECT_EQ(cfg.iMeMethod, d.iMeMethod);
        EXPECT_EQ(cfg.bFastSubPelMe, d.bFastSubPelMe);
        EXPECT_EQ(cfg.bIntraNxNInP, d.bIntraNxNInP);
        EXPECT_EQ(cfg.bIntraNxNInI, d.bIntraNxNInI);
        EXPECT_EQ(cfg.bTransSkipTrial, d.bTransSkipTrial);
        // The public part stays as the caller set it.
        EXPECT_EQ(cfg.iWidth, 640);
        EXPECT_EQ(cfg.iHeight, 480);
        EXPECT_EQ(cfg.dFrameRate, 12.5);
        EXPECT_EQ(cfg.iBitRate, 900);
        EXPECT_EQ(cfg.aiPeriod[0], 7);
        EXPECT_EQ(cfg.aiPeriod[1], 8);
        EXPECT_EQ(cfg.aiPeriod[2], 9);
        EXPECT_EQ(cfg.iGopSize, 16);
        EXPECT_EQ(cfg.iThreadNum, 3);
        EXPECT_EQ(cfg.iMinQp, 22);
        EXPECT_EQ(cfg.iMaxQp, 40);
    }
}

TEST(FillDefaultCfgs, CreatedConfigurationCarriesTheDefaults) {
    TEncConfigExt* cfg = createEncCfg(APP_TYPE_STILL);
    ASSERT_NE(cfg, nullptr);
    EXPECT_EQ(cfg->eAppType, APP_TYPE_STILL);
    EXPECT_EQ(cfg->bTransSkipTrial, 1);
    EXPECT_EQ(cfg->iBaseQp, 30);
    destroyEncCfg(cfg);
    // Destroying a null configuration and filling a null pointer must both return without
    // crashing.
    destroyEncCfg(nullptr);
    FillDefaultCfgs(nullptr, APP_TYPE_DEFAULT);  // ignored
}

TEST(FrameTypes, OnlyZeroToFourAreValid) {
    // The range -2..6 puts two values on each side of the valid span 0..4, so both boundaries are
    // checked.
    for (int t = -2; t <= 6; t++) EXPECT_EQ(isValidFrameType(t), t >= 0 && t <= 4) << t;
}
