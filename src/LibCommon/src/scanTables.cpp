// Scan tables built at compile time from the scan rules of H.265: the
// up-right diagonal scan walks anti-diagonals from bottom-left to top-right,
// the horizontal scan is raster order and the vertical scan column order.
// Blocks larger than 4x4 are scanned group by group: coefficient groups in
// the group-grid scan of the same kind, each group with the 4x4 scan.
#include "scanTables.h"

namespace h265_codec {

namespace {

struct ScanSet {
    int16_t scan2[3][4];
    int16_t scan4[3][16];
    int16_t scan8[3][64];
    int16_t scan16[256];
    int16_t scan32[1024];
    int16_t cg32[64];
    int16_t diag8[64];   // plain diagonal of an 8x8 grid (helper)
    uint8_t zscan[256];
};

// Writes the scan of kind `kind` of an n x n grid as raster indexes.
constexpr void gridScan(int16_t* out, int n, int kind) {
    int i = 0;
    if (kind == 1) {
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) out[i++] = int16_t(y * n + x);
    } else if (kind == 2) {
        for (int x = 0; x < n; ++x)
            for (int y = 0; y < n; ++y) out[i++] = int16_t(y * n + x);
    } else {
        int x = 0, y = 0;
        while (i < n * n) {
            while (y >= 0) {
                if (x < n && y < n) out[i++] = int16_t(y * n + x);
                --y;
                ++x;
            }
            y = x;
            x = 0;
        }
    }
}

// Full scan of an N x N block: groups in `groupScan` order over the
// (N/4) x (N/4) grid, positions inside a group in `inner` order.
constexpr void blockScan(int16_t* out, int n, const int16_t* groupScan, const int16_t* inner) {
    int groups = n / 4;
    int i = 0;
    for (int g = 0; g < groups * groups; ++g) {
        int gx = groupScan[g] % groups, gy = groupScan[g] / groups;
        for (int p = 0; p < 16; ++p) {
            int x = gx * 4 + inner[p] % 4, y = gy * 4 + inner[p] / 4;
            out[i++] = int16_t(y * n + x);
        }
    }
}

constexpr ScanSet makeScans() {
    ScanSet s{};
    for (int kind = 0; kind < 3; ++kind) {
        gridScan(s.scan2[kind], 2, kind);
        gridScan(s.scan4[kind], 4, kind);
        blockScan(s.scan8[kind], 8, s.scan2[kind], s.scan4[kind]);
    }
    blockScan(s.scan16, 16, s.scan4[0], s.scan4[0]);
    gridScan(s.cg32, 8, 0);
    blockScan(s.scan32, 32, s.cg32, s.scan4[0]);
    for (int r = 0; r < 256; ++r) {
        int col = r % 16, row = r / 16, z = 0;
        for (int b = 0; b < 4; ++b) z |= (((col >> b) & 1) << (2 * b)) | (((row >> b) & 1) << (2 * b + 1));
        s.zscan[r] = uint8_t(z);
    }
    return s;
}

constexpr ScanSet kScans = makeScans();

}  // namespace

const int16_t (&g_iScanIdx2)[3][4] = kScans.scan2;
const int16_t (&g_iScanIdx4)[3][16] = kScans.scan4;
const int16_t (&g_iScanIdx8)[3][64] = kScans.scan8;
const int16_t (&g_iScanIdx16)[256] = kScans.scan16;
const int16_t (&g_iScanIdx32)[1024] = kScans.scan32;
const int16_t (&g_iScanCG32x32)[64] = kScans.cg32;
const uint8_t (&g_idxRasterToZscan)[256] = kScans.zscan;

const int16_t* const g_pScanIdx[3][4] = {
    {kScans.scan4[0], kScans.scan8[0], kScans.scan16, kScans.scan32},
    {kScans.scan4[1], kScans.scan8[1], kScans.scan16, kScans.scan32},
    {kScans.scan4[2], kScans.scan8[2], kScans.scan16, kScans.scan32},
};

const int16_t* const g_pCGScanIdx[3][4] = {
    {kScans.scan2[0], kScans.scan2[0], kScans.scan4[0], kScans.cg32},
    {kScans.scan2[1], kScans.scan2[1], kScans.scan4[0], kScans.cg32},
    {kScans.scan2[2], kScans.scan2[2], kScans.scan4[0], kScans.cg32},
};

}  // namespace h265_codec
