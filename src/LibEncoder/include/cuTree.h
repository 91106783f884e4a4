// The precomputed coding-unit trees of a CTB encoder.  Everything about a
// CTB's geometry that does not depend on the picture content is computed
// once per picture size: for every CU of the quadtree its position, size,
// place at the picture edge, the split flags coded before it and its
// pointers into the CTB cache; for every PU of every partition its intra
// reference sources and merge/AMVP neighbour records; for every TU its
// offsets and coded-block-flag bits.  A CTB encoder keeps four trees (full,
// right edge, bottom edge, corner) because the last CTB column and row may be
// cut by the picture edge.
#pragma once

#include "CtbDefine.h"

namespace h265_codec {

struct TEncParam;
struct TFrameInfo;

// First node index of each depth in a tree of kNumCuInTree nodes.
extern const int g_CuBufOffset[4];
// First TU index of each depth in a transform tree of kNumTuInTree units.
extern const int g_TuBufOffset[3];

// Log2 of the largest block aligned at (x, y) in a CTB: 2 when bit 2 of x | y
// is set, else 3 for bit 3, 4 for bit 4, 5 for bit 5, else 6.
int GetMaxLog2Size(int x, int y);

// Builds the four trees roots[0..3] (each an array of kNumCuInTree nodes):
// extents 64x64, iLastCtbWidth x 64, 64 x iLastCtbHeight and
// iLastCtbWidth x iLastCtbHeight, pointing into ctbInfo's cache.
void InitCuGroupInfos(TEncParam* param, TCodingUnit** roots, TCtbInfo* ctbInfo);

// Node idx of depth `depth` of the tree at root and, down to maxDepth, its
// children; returns the node.
TCodingUnit* InitCuBaseInfo(TCodingUnit* root, int x, int y, int log2Size, int depth, int maxDepth,
                            int idx, TCtbCache* cache, TEncParam* param, const TBlock& extent);
// One CU with its PUs and transform trees.
void InitOneCuBaseInfo(TCodingUnit* cu, int x, int y, int log2Size, int depth, TCtbCache* cache,
                       TEncParam* param, const TBlock& extent);
// One PU of partition mode partMode (0 2Nx2N, 1 2NxN, 2 Nx2N, 3 NxN).
void InitOnePuBaseInfo(TCodingUnit* cu, TPredUnit* pu, signed char partMode, signed char partIdx,
                       TCtbCache* cache, TFrameInfo* frameInfo, const TBlock& extent);
// The TU at (x, y) relative to the CU, depth and index, in both transform
// trees, and below depth 2 its children.
void InitTuBaseInfo(TCodingUnit* cu, signed char x, signed char y, signed char depth,
                    signed char idx);
void InitOneTuBaseInfo(TCodingUnit* cu, TTransUnit* tu, signed char x, signed char y,
                       signed char depth, signed char idx);

}  // namespace h265_codec
