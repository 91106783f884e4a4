// Model of the sample adaptive offset of ITU-T H.265 8.7.3 for 8-bit
// samples: the CTB modification process (8.7.3.2) of one component, applied
// to a whole picture.  recPicture is the deblocked picture, saoPicture the
// output (a copy of recPicture before the first CTB); both width x height.
// Single slice and tile, no PCM or transquant-bypass blocks.
#pragma once

#include <cstddef>
#include <vector>

namespace sao_ref {

struct Plane {
    int width, height;
    std::vector<int> v;
    Plane(int w, int h) : width(w), height(h), v(size_t(w * h)) {}
    int& operator()(int x, int y) { return v[size_t(y * width + x)]; }
    int operator()(int x, int y) const { return v[size_t(y * width + x)]; }
};

// The variables of one CTB and component, named as in the standard.
struct CtbSao {
    int SaoTypeIdx;  // 0 not applied, 1 band offset, 2 edge offset
    int SaoEoClass;  // 0..3 with SaoTypeIdx 2
    int sao_band_position;
    int SaoOffsetVal[5];  // [0] = 0
};

inline int Sign(int x) { return x > 0 ? 1 : (x < 0 ? -1 : 0); }
inline int Clip1(int x) { return x < 0 ? 0 : (x > 255 ? 255 : x); }

// CTB (rx, ry) of size ctbSize (in samples of this component).
inline void ctbModificationProcess(const Plane& recPicture, Plane& saoPicture, int rx, int ry, int ctbSize,
                                   const CtbSao& p) {
    static const int hPosTab[4][2] = {{-1, 1}, {0, 0}, {-1, 1}, {1, -1}};
    static const int vPosTab[4][2] = {{0, 0}, {-1, 1}, {-1, 1}, {-1, 1}};
    if (p.SaoTypeIdx == 0) return;
    for (int j = 0; j < ctbSize; ++j)
        for (int i = 0; i < ctbSize; ++i) {
            const int xSi = rx * ctbSize + i, ySj = ry * ctbSize + j;
            if (xSi >= recPicture.width || ySj >= recPicture.height) continue;
            if (p.SaoTypeIdx == 2) {
                const int* hPos = hPosTab[p.SaoEoClass];
                const int* vPos = vPosTab[p.SaoEoClass];
                bool outside = false;
                for (int k = 0; k < 2; ++k) {
                    const int x = xSi + hPos[k], y = ySj + vPos[k];
                    if (x < 0 || y < 0 || x >= recPicture.width || y >= recPicture.height) outside = true;
                }
                if (outside) continue;  // saoPicture keeps the deblocked sample
                int edgeIdx = 2 + Sign(recPicture(xSi, ySj) - recPicture(xSi + hPos[0], ySj + vPos[0])) +
                              Sign(recPicture(xSi, ySj) - recPicture(xSi + hPos[1], ySj + vPos[1]));
                if (edgeIdx == 0 || edgeIdx == 1 || edgeIdx == 2) edgeIdx = (edgeIdx == 2) ? 0 : (edgeIdx + 1);
                saoPicture(xSi, ySj) = Clip1(recPicture(xSi, ySj) + p.SaoOffsetVal[edgeIdx]);
            } else {
                const int bandShift = 8 - 5;
                int bandTable[32] = {};
                for (int k = 0; k < 4; ++k) bandTable[(k + p.sao_band_position) & 31] = k + 1;
                const int bandIdx = bandTable[recPicture(xSi, ySj) >> bandShift];
                saoPicture(xSi, ySj) = Clip1(recPicture(xSi, ySj) + p.SaoOffsetVal[bandIdx]);
            }
        }
}

}  // namespace sao_ref
