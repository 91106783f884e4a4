// Input builders for the transform, quantisation and intra kernel tests:
// guarded 2-D blocks with a stride, exactly sized intra reference arrays
// with a 16-byte aligned centre, and generators of reference arrays in the
// shapes the encoder produces (substituted neighbours, smoothed copies).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "KernelHarness.h"
#include "hevcReference.h"

namespace kernel_test {

// rows x stride elements with guard bytes around the whole block; the
// block starts 64-byte aligned, so rows are 16-byte aligned whenever the
// stride is a multiple of 16 bytes.  Elements outside the N x N corner
// (stride padding) are filled with a marker so stray writes show.
template <typename T>
struct GuardedBlock {
    GuardedBuffer<T> buf;
    int stride;
    GuardedBlock(int rows, int strideElems) : buf(size_t(rows) * size_t(strideElems)), stride(strideElems) {}
    T* data() { return buf.data(); }
    T& at(int x, int y) { return buf[size_t(y) * size_t(stride) + size_t(x)]; }
    bool sameAs(const GuardedBlock& o) const { return buf.sameAs(o.buf); }
    bool intact() const { return buf.guardsIntact(); }
};

// The 4N + 1 samples c[-2N .. 2N] of an intra reference array, exactly
// sized inside guard bytes, with c 16-byte aligned.
struct RefArray {
    int n;
    GuardedBuffer<uint8_t> buf;
    explicit RefArray(int N) : n(N), buf(size_t(4 * N + 1), size_t((64 - 2 * N % 64) % 16)) {}
    uint8_t* centre() { return buf.data() + 2 * n; }
    const uint8_t* centre() const { return buf.data() + 2 * n; }
    bool intact() const { return buf.guardsIntact(); }

    hevc_ref::Neighbours neighbours() const {
        hevc_ref::Neighbours p;
        p.nTbS = n;
        p.corner = centre()[0];
        p.left.resize(2 * n);
        p.top.resize(2 * n);
        for (int i = 0; i < 2 * n; ++i) {
            p.left[i] = centre()[-1 - i];
            p.top[i] = centre()[1 + i];
        }
        return p;
    }
    void set(const hevc_ref::Neighbours& p) {
        centre()[0] = uint8_t(p.corner);
        for (int i = 0; i < 2 * n; ++i) {
            centre()[-1 - i] = uint8_t(p.left[i]);
            centre()[1 + i] = uint8_t(p.top[i]);
        }
    }
};

// Sample content styles of a reference array.
enum class RefStyle { Random, Smooth, Extreme, AllZero, All255, Ramp };
constexpr RefStyle kAllRefStyles[] = {RefStyle::Random, RefStyle::Smooth, RefStyle::Extreme,
                                      RefStyle::AllZero, RefStyle::All255, RefStyle::Ramp};

// Fills the array with the style's samples; for the random styles, a random
// availability pattern the encoder can produce is then substituted as a
// decoder does (sides missing, partial below-left / above-right runs).
inline void fillReference(KernelRng& rng, RefArray& ref, RefStyle style) {
    const int n = ref.n, total = 4 * n + 1;
    uint8_t* first = ref.centre() - 2 * n;
    switch (style) {
        case RefStyle::Random: rng.pixels(first, size_t(total)); break;
        case RefStyle::Smooth: rng.smoothPixels(first, size_t(total)); break;
        case RefStyle::Extreme: rng.extremePixels(first, size_t(total)); break;
        case RefStyle::AllZero: std::memset(first, 0, size_t(total)); break;
        case RefStyle::All255: std::memset(first, 255, size_t(total)); break;
        case RefStyle::Ramp: {
            int up = rng.uniform(0, 1);
            for (int i = 0; i < total; ++i) first[i] = uint8_t(up ? i * 255 / (total - 1) : 255 - i * 255 / (total - 1));
            break;
        }
    }
    if (style != RefStyle::Random && style != RefStyle::Smooth) return;
    if (rng.uniform(0, 2) != 0) return;  // two thirds keep every sample
    const bool left = rng.uniform(0, 3) != 0, top = rng.uniform(0, 3) != 0;
    const int nLB = left ? rng.uniform(0, n) : 0, nTR = top ? rng.uniform(0, n) : 0;
    std::vector<bool> aL(2 * n), aT(2 * n);
    for (int i = 0; i < 2 * n; ++i) {
        aL[i] = left && i < n + nLB;
        aT[i] = top && i < n + nTR;
    }
    ref.set(hevc_ref::substitute(ref.neighbours(), aL, aT, left && top));
}

// The smoothed copy the mode decision hands to luma predictors.
inline void smoothReference(const RefArray& in, RefArray& out) {
    out.set(hevc_ref::filtered(in.neighbours()));
}

}  // namespace kernel_test
