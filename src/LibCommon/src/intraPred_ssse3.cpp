// SSSE3 intra predictors.  Every kernel is specialised to one block size;
// the boundary filters are fixed by the kernel's kind (luma kinds filter,
// chroma kinds do not, 32x32 never filters), so the filter argument is
// ignored.
//
// Angular samples are formed as in the portable kernels: the byte pairs
// (ref[i], ref[i + 1]) are interleaved and pmaddubsw multiplies them with
// the weights (32 - f, f); samples and weights are small enough that nothing
// saturates.  4x4 and 8x8 angular blocks gather all their sample pairs from
// one 16-byte load of the reference with per-mode pshufb masks.  From 16x16
// on, horizontal modes are computed column-wise into a local block which is then
// transposed into the destination, and reference samples that wide loads
// would read past the caller's 4N + 1 samples are first copied into local
// padded buffers.
#include <tmmintrin.h>

#include <cstring>

#include "intraPred.h"

namespace h265_codec {

namespace {

constexpr int8_t kAngle[35] = {0,   0,   32,  26,  21,  17,  13,  9,   5,   2,   0,   -2,  -5, -9, -13, -17, -21, -26,
                               -32, -26, -21, -17, -13, -9,  -5,  -2,  0,   2,   5,   9,   13, 17, 21,  26,  32};
constexpr int16_t kInvAngle[35] = {0,   0,   256, 315, 390, 482,  630,  910, 1638, 4096, 0,   4096,
                                   1638, 910, 630, 482, 390, 315,  256,  315, 390,  482,  630, 910,
                                   1638, 4096, 0,  4096, 1638, 910, 630, 482, 390, 315,  256};

inline __m128i loadU(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void storeU(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline __m128i load32(const void* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
inline void store32(void* p, __m128i v) {
    int32_t x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
}
inline __m128i load64(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline void store64(void* p, __m128i v) { _mm_storel_epi64(static_cast<__m128i*>(p), v); }

// Loads exactly N bytes (N = 4, 8 or 16) into the low lanes.
template <int N>
inline __m128i loadN(const uint8_t* p) {
    if constexpr (N == 4) return load32(p);
    else if constexpr (N == 8) return load64(p);
    else return loadU(p);
}
// Stores the low N bytes of v to a row of N (N >= 16: a 16-byte part).
template <int N>
inline void storeRowPart(uint8_t* p, __m128i v) {
    if constexpr (N == 4) store32(p, v);
    else if constexpr (N == 8) store64(p, v);
    else storeU(p, v);
}

// Fills one destination row of N bytes with v (v holds 16 equal or periodic bytes).
template <int N>
inline void fillRow(uint8_t* d, __m128i v) {
    if constexpr (N <= 16) storeRowPart<N>(d, v);
    else {
        storeU(d, v);
        storeU(d + 16, v);
    }
}
// Copies N bytes from s to d.
template <int N>
inline void copyRow(uint8_t* d, const uint8_t* s) {
    if constexpr (N <= 16) storeRowPart<N>(d, loadN<N>(s));
    else {
        storeU(d, loadU(s));
        storeU(d + 16, loadU(s + 16));
    }
}

// One row of the angular formula from r (r = ref + idx + 1) with weights w.
template <int N>
inline void angularRow(uint8_t* d, const uint8_t* r, __m128i w) {
    const __m128i c16 = _mm_set1_epi16(16);
    if constexpr (N <= 8) {
        __m128i v = _mm_maddubs_epi16(_mm_unpacklo_epi8(load64(r), load64(r + 1)), w);
        v = _mm_srli_epi16(_mm_add_epi16(v, c16), 5);
        storeRowPart<N>(d, _mm_packus_epi16(v, v));
    } else {
        for (int x = 0; x < N; x += 16) {
            __m128i a = loadU(r + x), b = loadU(r + x + 1);
            __m128i lo = _mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), w);
            __m128i hi = _mm_maddubs_epi16(_mm_unpackhi_epi8(a, b), w);
            lo = _mm_srli_epi16(_mm_add_epi16(lo, c16), 5);
            hi = _mm_srli_epi16(_mm_add_epi16(hi, c16), 5);
            storeU(d + x, _mm_packus_epi16(lo, hi));
        }
    }
}

inline __m128i weightPair(int f) { return _mm_set1_epi16(int16_t((f << 8) | (32 - f))); }

// All rows of a vertical angular mode from the main reference ref (ref[0] at
// the corner position); ref must be readable up to ref[2N + 16].
template <int N>
inline void angularBlock(uint8_t* dst, int stride, const uint8_t* ref, int angle) {
    for (int y = 0; y < N; ++y) {
        const int pos = (y + 1) * angle;
        angularRow<N>(dst + y * stride, ref + (pos >> 5) + 1, weightPair(pos & 31));
    }
}

// Byte transpose of an 8x8 block.
inline void transpose8(const uint8_t* s, int ss, uint8_t* d, int ds) {
    __m128i a0 = _mm_unpacklo_epi8(load64(s), load64(s + ss));
    __m128i a1 = _mm_unpacklo_epi8(load64(s + 2 * ss), load64(s + 3 * ss));
    __m128i a2 = _mm_unpacklo_epi8(load64(s + 4 * ss), load64(s + 5 * ss));
    __m128i a3 = _mm_unpacklo_epi8(load64(s + 6 * ss), load64(s + 7 * ss));
    __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);
    __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);
    __m128i c0 = _mm_unpacklo_epi32(b0, b2), c1 = _mm_unpackhi_epi32(b0, b2);
    __m128i c2 = _mm_unpacklo_epi32(b1, b3), c3 = _mm_unpackhi_epi32(b1, b3);
    store64(d, c0);
    store64(d + ds, _mm_srli_si128(c0, 8));
    store64(d + 2 * ds, c1);
    store64(d + 3 * ds, _mm_srli_si128(c1, 8));
    store64(d + 4 * ds, c2);
    store64(d + 5 * ds, _mm_srli_si128(c2, 8));
    store64(d + 6 * ds, c3);
    store64(d + 7 * ds, _mm_srli_si128(c3, 8));
}
template <int N>
inline void transposeBlock(const uint8_t* s, int ss, uint8_t* d, int ds) {
    for (int by = 0; by < N; by += 8)
        for (int bx = 0; bx < N; bx += 8) transpose8(s + by * ss + bx, ss, d + bx * ds + by, ds);
}

// refL[i] = c[-i] for i = 0..count (count a multiple of 4 up to 64), reversed
// with pshufb from the local copy.
template <int N>
inline void reverseLeft(const uint8_t* c, uint8_t* refL, int count) {
    const __m128i rev = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    refL[0] = c[0];
    if (count <= 8) {
        // c[-8..-1] reversed into refL[1..8].
        store64(refL + 1, _mm_shuffle_epi8(_mm_slli_si128(load64(c - 8), 8), rev));
        return;
    }
    for (int i = 0; i < count; i += 16) storeU(refL + 1 + i, _mm_shuffle_epi8(loadU(c - 16 - i), rev));
}

// ------------------------------------------ 4x4 and 8x8 angular gather tables
//
// A 4x4 angular block reads at most 16 consecutive reference samples, an
// 8x8 block at most 17 (projected samples included: c[1 .. 16] for modes
// 27..33, c[-16 .. -1] for 3..9, c[-8 .. 8] for the negative modes).  One
// 16-byte load of them (a second one a sample further for a 17th sample)
// and, per mode, one pshufb mask per 8 outputs that gathers each output's
// sample pair give the block row by row with pmaddubsw: no reversed column,
// no local block, no transposition.

constexpr int floorShift5(int v) { return v >= 0 ? v >> 5 : -((-v + 31) >> 5); }

// Offset from c of sample `tap` (0 or 1) of output (x, y) of an angular mode.
// Vertical modes run along ref[k] = c[k], horizontal ones along refL[k] =
// c[-k]; negative k are the samples projected from the other side.
constexpr int angularSource(int mode, int x, int y, int tap) {
    const bool vertical = mode >= 18;
    const int k = (vertical ? x : y) + floorShift5(((vertical ? y : x) + 1) * kAngle[mode]) + 1 + tap;
    if (k >= 0) return vertical ? k : -k;
    const int projected = (-k * kInvAngle[mode] + 128) >> 8;
    return vertical ? -projected : projected;
}

constexpr int angularFraction(int mode, int x, int y) {
    const int pos = ((mode >= 18 ? y : x) + 1) * kAngle[mode];
    return pos - 32 * floorShift5(pos);
}

// Lowest and highest reference offset an N x N block of the mode reads.
constexpr int angularSpanEnd(int n, int mode, bool highest) {
    int lo = 1 << 20, hi = -(1 << 20);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            for (int tap = 0; tap < (angularFraction(mode, x, y) ? 2 : 1); ++tap) {
                const int at = angularSource(mode, x, y, tap);
                lo = at < lo ? at : lo;
                hi = at > hi ? at : hi;
            }
    return highest ? hi : lo;
}

// Whether the block needs a 17th sample (8x8 modes 15, 16, 20 and 21).
constexpr bool angularNeedsSecondRun(int n, int mode) {
    return angularSpanEnd(n, mode, true) - angularSpanEnd(n, mode, false) > 15;
}

// Gather masks and weights of one mode: vector j covers outputs 8j .. 8j + 7
// in raster order (4x4: two rows, 8x8: one row).  `mask` picks from the run
// loaded at c[offset], `second` (8x8 only) the 17th sample, c[offset + 16],
// as the last byte of the run loaded one sample further; a mask byte of
// 0x80 gives zero, so the two gathers combine with an OR.  A zero-weight
// second tap repeats the first.
template <int N>
struct AngularMasks {
    static constexpr int kVectors = N * N / 8;
    int offset;
    alignas(16) int8_t mask[kVectors][16];
    alignas(16) int8_t second[N == 8 ? kVectors : 1][16];
    alignas(16) int8_t weight[kVectors][16];  // (32 - f, f) for each pair
};

template <int N>
constexpr AngularMasks<N> makeAngularMasks(int mode) {
    AngularMasks<N> t{};
    const int lo = angularSpanEnd(N, mode, false);
    const int loaded = angularNeedsSecondRun(N, mode) ? 17 : 16;
    // Keep the loads inside the caller's c[-2N .. 2N].
    t.offset = lo + loaded - 1 > 2 * N ? 2 * N - (loaded - 1) : lo;
    for (int i = 0; i < N * N; ++i) {
        const int x = i % N, y = i / N;
        const int f = angularFraction(mode, x, y);
        const int a = angularSource(mode, x, y, 0) - t.offset;
        const int b = f ? angularSource(mode, x, y, 1) - t.offset : a;
        if (a < 0 || a > 16 || b < 0 || b > 16 || t.offset < -2 * N || (N == 4 && (a > 15 || b > 15)))
            throw "angular sample outside the loaded runs";
        const int v = i / 8, at = 2 * (i % 8);
        t.mask[v][at] = int8_t(a == 16 ? 0x80 : a);
        t.mask[v][at + 1] = int8_t(b == 16 ? 0x80 : b);
        if constexpr (N == 8) {
            t.second[v][at] = int8_t(a == 16 ? 15 : 0x80);
            t.second[v][at + 1] = int8_t(b == 16 ? 15 : 0x80);
        }
        t.weight[v][at] = int8_t(32 - f);
        t.weight[v][at + 1] = int8_t(f);
    }
    return t;
}

template <int N>
struct AngularTable {
    AngularMasks<N> mode[35];
};

// Modes 3..9, 11..17, 19..25 and 27..33.
template <int N>
constexpr AngularTable<N> makeAngularTable() {
    AngularTable<N> t{};
    for (int m = 3; m < 34; ++m)
        if (m != 10 && m != 18 && m != 26) t.mode[m] = makeAngularMasks<N>(m);
    return t;
}
constexpr AngularTable<4> kAngular4x4 = makeAngularTable<4>();
constexpr AngularTable<8> kAngular8x8 = makeAngularTable<8>();

template <int N>
const AngularMasks<N>& angularMasks(int mode);
template <>
inline const AngularMasks<4>& angularMasks<4>(int mode) { return kAngular4x4.mode[mode]; }
template <>
inline const AngularMasks<8>& angularMasks<8>(int mode) { return kAngular8x8.mode[mode]; }

inline __m128i loadA(const void* p) { return _mm_load_si128(static_cast<const __m128i*>(p)); }

// SecondRun: the mode (or, for a grouped kernel, some mode of the group)
// needs the 17th sample.
template <int N, bool SecondRun>
inline void angularGathered(uint8_t* dst, int stride, const uint8_t* c, int mode) {
    const AngularMasks<N>& t = angularMasks<N>(mode);
    const __m128i run = loadU(c + t.offset);
    const __m128i run1 = SecondRun ? loadU(c + t.offset + 1) : run;
    const __m128i c16 = _mm_set1_epi16(16);
    auto gather = [&](int j) {
        __m128i pairs = _mm_shuffle_epi8(run, loadA(t.mask[j]));
        if constexpr (SecondRun) pairs = _mm_or_si128(pairs, _mm_shuffle_epi8(run1, loadA(t.second[j])));
        return _mm_srli_epi16(_mm_add_epi16(_mm_maddubs_epi16(pairs, loadA(t.weight[j])), c16), 5);
    };
#pragma GCC unroll 4
    for (int j = 0; j < AngularMasks<N>::kVectors; j += 2) {
        const __m128i v = _mm_packus_epi16(gather(j), gather(j + 1));
        if constexpr (N == 4) {
            store32(dst, v);
            store32(dst + stride, _mm_srli_si128(v, 4));
            store32(dst + 2 * stride, _mm_srli_si128(v, 8));
            store32(dst + 3 * stride, _mm_srli_si128(v, 12));
        } else {
            store64(dst + j * stride, v);
            store64(dst + (j + 1) * stride, _mm_srli_si128(v, 8));
        }
    }
}

// ---------------------------------------------------------------- kernels

template <int N>
void planar(uint8_t* dst, int32_t stride, uint8_t* c, int32_t, int32_t, bool) {
    constexpr int shift = N == 4 ? 3 : N == 8 ? 4 : N == 16 ? 5 : 6;
    const __m128i zero = _mm_setzero_si128();
    const int tr = c[N + 1], bl = c[-N - 1];
    constexpr int W = N < 8 ? N : 8;  // 16-bit lanes per step
    constexpr int steps = N / W;
    __m128i acc[steps], wl[steps], top[steps];
    for (int s = 0; s < steps; ++s) {
        const int x0 = s * W;
        __m128i xs = _mm_setr_epi16(x0 + 1, x0 + 2, x0 + 3, x0 + 4, x0 + 5, x0 + 6, x0 + 7, x0 + 8);
        top[s] = _mm_unpacklo_epi8(N == 4 ? load32(c + 1 + x0) : load64(c + 1 + x0), zero);
        // Row 0: (x + 1) * TR + (N - 1) * top[x] + BL + N.
        acc[s] = _mm_add_epi16(_mm_mullo_epi16(xs, _mm_set1_epi16(int16_t(tr))),
                               _mm_mullo_epi16(top[s], _mm_set1_epi16(N - 1)));
        acc[s] = _mm_add_epi16(acc[s], _mm_set1_epi16(int16_t(bl + N)));
        wl[s] = _mm_sub_epi16(_mm_set1_epi16(N), xs);  // N - 1 - x
    }
    const __m128i vbl = _mm_set1_epi16(int16_t(bl));
    for (int y = 0; y < N; ++y) {
        const __m128i left = _mm_set1_epi16(c[-1 - y]);
        uint8_t* d = dst + y * stride;
        for (int s = 0; s < steps; s += 2) {
            __m128i v0 = _mm_srli_epi16(_mm_add_epi16(acc[s], _mm_mullo_epi16(left, wl[s])), shift);
            acc[s] = _mm_add_epi16(acc[s], _mm_sub_epi16(vbl, top[s]));
            if constexpr (steps == 1) {
                storeRowPart<N>(d, _mm_packus_epi16(v0, v0));
            } else {
                __m128i v1 = _mm_srli_epi16(_mm_add_epi16(acc[s + 1], _mm_mullo_epi16(left, wl[s + 1])), shift);
                acc[s + 1] = _mm_add_epi16(acc[s + 1], _mm_sub_epi16(vbl, top[s + 1]));
                storeU(d + s * W, _mm_packus_epi16(v0, v1));
            }
        }
    }
}

template <int N>
inline int dcValue(const uint8_t* c) {
    constexpr int shift = N == 4 ? 3 : N == 8 ? 4 : N == 16 ? 5 : 6;
    const __m128i zero = _mm_setzero_si128();
    __m128i s;
    if constexpr (N <= 16) {
        s = _mm_add_epi64(_mm_sad_epu8(loadN<N>(c + 1), zero), _mm_sad_epu8(loadN<N>(c - N), zero));
    } else {
        s = _mm_add_epi64(_mm_sad_epu8(loadU(c + 1), zero), _mm_sad_epu8(loadU(c + 17), zero));
        s = _mm_add_epi64(s, _mm_add_epi64(_mm_sad_epu8(loadU(c - 32), zero), _mm_sad_epu8(loadU(c - 16), zero)));
    }
    s = _mm_add_epi64(s, _mm_srli_si128(s, 8));
    return (_mm_cvtsi128_si32(s) + N) >> shift;
}

template <int N, bool Filter>
void dc(uint8_t* dst, int32_t stride, uint8_t* c, int32_t, int32_t, bool) {
    const int v = dcValue<N>(c);
    const __m128i fill = _mm_set1_epi8(char(v));
    for (int y = 0; y < N; ++y) fillRow<N>(dst + y * stride, fill);
    if constexpr (Filter) {
        // First row: (top[x] + 3 * dc + 2) >> 2, in 16-bit lanes.
        const __m128i zero = _mm_setzero_si128();
        const __m128i k = _mm_set1_epi16(int16_t(3 * v + 2));
        if constexpr (N <= 8) {
            __m128i t = _mm_unpacklo_epi8(loadN<N>(c + 1), zero);
            t = _mm_srli_epi16(_mm_add_epi16(t, k), 2);
            storeRowPart<N>(dst, _mm_packus_epi16(t, t));
        } else {
            __m128i t = loadU(c + 1);
            __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi8(t, zero), k), 2);
            __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_unpackhi_epi8(t, zero), k), 2);
            storeU(dst, _mm_packus_epi16(lo, hi));
        }
        for (int y = 1; y < N; ++y) dst[y * stride] = uint8_t((c[-1 - y] + 3 * v + 2) >> 2);
        dst[0] = uint8_t((c[-1] + 2 * v + c[1] + 2) >> 2);
    }
}

template <int N, bool Filter>
void hor10(uint8_t* dst, int32_t stride, uint8_t* c, int32_t, int32_t, bool) {
    if constexpr (N >= 16) {
        // Broadcast left[y] with pshufb from the 16 samples above it; the
        // selector counts down from byte 15 (left[0] = c[-1]).
        const __m128i one = _mm_set1_epi8(1);
        for (int y0 = 0; y0 < N; y0 += 16) {
            const __m128i col = loadU(c - 16 - y0);
            __m128i sel = _mm_set1_epi8(15);
            for (int y = y0; y < y0 + 16; ++y) {
                fillRow<N>(dst + y * stride, _mm_shuffle_epi8(col, sel));
                sel = _mm_sub_epi8(sel, one);
            }
        }
    } else {
        for (int y = 0; y < N; ++y) fillRow<N>(dst + y * stride, _mm_set1_epi8(char(c[-1 - y])));
    }
    if constexpr (Filter) {
        // First row: left[0] + ((top[x] - corner) >> 1), clipped by packus.
        const __m128i zero = _mm_setzero_si128();
        const __m128i corner = _mm_set1_epi16(c[0]), left0 = _mm_set1_epi16(c[-1]);
        auto filt = [&](__m128i t16) { return _mm_add_epi16(left0, _mm_srai_epi16(_mm_sub_epi16(t16, corner), 1)); };
        if constexpr (N <= 8) {
            __m128i t = filt(_mm_unpacklo_epi8(loadN<N>(c + 1), zero));
            storeRowPart<N>(dst, _mm_packus_epi16(t, t));
        } else {
            __m128i t = loadU(c + 1);
            storeU(dst, _mm_packus_epi16(filt(_mm_unpacklo_epi8(t, zero)), filt(_mm_unpackhi_epi8(t, zero))));
        }
    }
}

template <int N, bool Filter>
void ver26(uint8_t* dst, int32_t stride, uint8_t* c, int32_t, int32_t, bool) {
    for (int y = 0; y < N; ++y) copyRow<N>(dst + y * stride, c + 1);
    if constexpr (Filter) {
        const int top0 = c[1], corner = c[0];
        for (int y = 0; y < N; ++y) {
            int v = top0 + ((c[-1 - y] - corner) >> 1);
            dst[y * stride] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
}

template <int N>
void ver34(uint8_t* dst, int32_t stride, uint8_t* c, int32_t, int32_t, bool) {
    for (int y = 0; y < N; ++y) copyRow<N>(dst + y * stride, c + y + 2);
}

template <int N>
void ver18(uint8_t* dst, int32_t stride, uint8_t* c, int32_t, int32_t, bool) {
    for (int y = 0; y < N; ++y) copyRow<N>(dst + y * stride, c - y);
}

// Modes 27..33; Mode > 0 fixes the mode at compile time, 0 reads it.
template <int N, int Mode>
void verPlus(uint8_t* dst, int32_t stride, uint8_t* c, int32_t mode, int32_t, bool) {
    const int m = Mode ? Mode : mode;
    if constexpr (N <= 8) {
        angularGathered<N, false>(dst, stride, c, m);
    } else {
        // With |angle| <= 26 the widest load ends below c[2N], so the
        // caller's array is read directly.
        angularBlock<N>(dst, stride, c, kAngle[m]);
    }
}

// Modes 19..25: the main reference is extended to the left with projected
// left samples c[-((j * invAngle + 128) >> 8)].
template <int N, int Mode>
void verMinus(uint8_t* dst, int32_t stride, uint8_t* c, int32_t mode, int32_t, bool) {
    const int m = Mode ? Mode : mode;
    if constexpr (N <= 8) {
        angularGathered<N, angularNeedsSecondRun(N, Mode)>(dst, stride, c, m);
        return;
    }
    const int angle = kAngle[m], inv = kInvAngle[m];
    alignas(16) uint8_t buf[32 + N + 1 + 48];
    uint8_t* ref = buf + 32;
    copyRow<N>(ref, c);
    ref[N] = c[N];
    const int last = (N * angle) >> 5;
    for (int j = 1; j <= -last - 1; ++j) ref[-j] = c[-((j * inv + 128) >> 8)];
    angularBlock<N>(dst, stride, ref, angle);
}

template <int N>
void hor2(uint8_t* dst, int32_t stride, uint8_t* c, int32_t, int32_t, bool) {
    alignas(16) uint8_t refL[2 * N + 1 + 48];
    reverseLeft<N>(c, refL, 2 * N);
    for (int y = 0; y < N; ++y) copyRow<N>(dst + y * stride, refL + y + 2);
}

// Modes 3..9: 4x4 and 8x8 gathered; larger blocks computed column-wise as
// rows of a local block, then transposed.
template <int N>
void horPlus(uint8_t* dst, int32_t stride, uint8_t* c, int32_t mode, int32_t, bool) {
    if constexpr (N <= 8) {
        angularGathered<N, false>(dst, stride, c, mode);
        return;
    }
    alignas(16) uint8_t refL[2 * N + 1 + 48];
    alignas(16) uint8_t block[N * N];
    reverseLeft<N>(c, refL, 2 * N);
    angularBlock<N>(block, N, refL, kAngle[mode]);
    transposeBlock<N>(block, N, dst, stride);
}

// Modes 11..17: the reversed left column is extended in front of the corner
// with projected top samples c[(j * invAngle + 128) >> 8].
template <int N>
void horMinus(uint8_t* dst, int32_t stride, uint8_t* c, int32_t mode, int32_t, bool) {
    if constexpr (N <= 8) {
        angularGathered<N, N == 8>(dst, stride, c, mode);  // 8x8 modes 15 and 16 read 17 samples
        return;
    }
    const int angle = kAngle[mode], inv = kInvAngle[mode];
    alignas(16) uint8_t buf[32 + 2 * N + 1 + 48];
    alignas(16) uint8_t block[N * N];
    uint8_t* refL = buf + 32;
    reverseLeft<N>(c, refL, N);
    const int last = (N * angle) >> 5;
    for (int j = 1; j <= -last - 1; ++j) refL[-j] = c[(j * inv + 128) >> 8];
    angularBlock<N>(block, N, refL, angle);
    transposeBlock<N>(block, N, dst, stride);
}

}  // namespace

// Named members of the family.
#define H265_INTRA_SSSE3(name, ...) \
    void name(H265_INTRA_PRED_ARGS) { __VA_ARGS__(dst, dstStride, ref, mode, log2N, filter); }
#define H265_INTRA_SSSE3_SIZES(kind, modes, ...)                          \
    H265_INTRA_SSSE3(IntraPred##kind##_##modes##_4x4_ssse3, __VA_ARGS__<4>)   \
    H265_INTRA_SSSE3(IntraPred##kind##_##modes##_8x8_ssse3, __VA_ARGS__<8>)   \
    H265_INTRA_SSSE3(IntraPred##kind##_##modes##_16x16_ssse3, __VA_ARGS__<16>)

H265_INTRA_SSSE3_SIZES(Planar, 0, planar)
H265_INTRA_SSSE3(IntraPredPlanar_0_32x32_ssse3, planar<32>)
H265_INTRA_SSSE3(IntraPredLumaDC_1_4x4_ssse3, dc<4, true>)
H265_INTRA_SSSE3(IntraPredLumaDC_1_8x8_ssse3, dc<8, true>)
H265_INTRA_SSSE3(IntraPredLumaDC_1_16x16_ssse3, dc<16, true>)
H265_INTRA_SSSE3(IntraPredChromeDC_1_4x4_ssse3, dc<4, false>)
H265_INTRA_SSSE3(IntraPredChromeDC_1_8x8_ssse3, dc<8, false>)
H265_INTRA_SSSE3(IntraPredChromeDC_1_16x16_ssse3, dc<16, false>)
H265_INTRA_SSSE3(IntraPredDC_1_32x32_ssse3, dc<32, false>)
H265_INTRA_SSSE3_SIZES(AngHorPlus, 2, hor2)
H265_INTRA_SSSE3(IntraPredAngHorPlus_2_32x32_ssse3, hor2<32>)
H265_INTRA_SSSE3_SIZES(AngHorPlus, 3_9, horPlus)
H265_INTRA_SSSE3(IntraPredAngHorPlus_3_9_32x32_ssse3, horPlus<32>)
H265_INTRA_SSSE3(IntraPredAngHor0Luma_10_4x4_ssse3, hor10<4, true>)
H265_INTRA_SSSE3(IntraPredAngHor0Luma_10_8x8_ssse3, hor10<8, true>)
H265_INTRA_SSSE3(IntraPredAngHor0Luma_10_16x16_ssse3, hor10<16, true>)
H265_INTRA_SSSE3(IntraPredAngHor0Chroma_10_4x4_ssse3, hor10<4, false>)
H265_INTRA_SSSE3(IntraPredAngHor0Chroma_10_8x8_ssse3, hor10<8, false>)
H265_INTRA_SSSE3(IntraPredAngHor0Chroma_10_16x16_ssse3, hor10<16, false>)
H265_INTRA_SSSE3(IntraPredAngHor0_10_32x32_ssse3, hor10<32, false>)
H265_INTRA_SSSE3_SIZES(AngHorMinus, 11_17, horMinus)
H265_INTRA_SSSE3(IntraPredAngHorMinus_11_17_32x32_ssse3, horMinus<32>)
H265_INTRA_SSSE3_SIZES(AngVerMinus, 18, ver18)
H265_INTRA_SSSE3(IntraPredAngVerMinus_18_32x32_ssse3, ver18<32>)
H265_INTRA_SSSE3(IntraPredAngVer0Luma_26_4x4_ssse3, ver26<4, true>)
H265_INTRA_SSSE3(IntraPredAngVer0Luma_26_8x8_ssse3, ver26<8, true>)
H265_INTRA_SSSE3(IntraPredAngVer0Luma_26_16x16_ssse3, ver26<16, true>)
H265_INTRA_SSSE3(IntraPredAngVer0Chroma_26_4x4_ssse3, ver26<4, false>)
H265_INTRA_SSSE3(IntraPredAngVer0Chroma_26_8x8_ssse3, ver26<8, false>)
H265_INTRA_SSSE3(IntraPredAngVer0Chroma_26_16x16_ssse3, ver26<16, false>)
H265_INTRA_SSSE3(IntraPredAngVer0_26_32x32_ssse3, ver26<32, false>)
H265_INTRA_SSSE3_SIZES(AngVerPlus, 34, ver34)
H265_INTRA_SSSE3(IntraPredAngVerPlus_34_32x32_ssse3, ver34<32>)
H265_INTRA_SSSE3(IntraPredAngVerMinus_19_25_32x32_ssse3, verMinus<32, 0>)
H265_INTRA_SSSE3(IntraPredAngVerPlus_27_33_32x32_ssse3, verPlus<32, 0>)

#define H265_INTRA_SSSE3_VER_MODE(m)                                       \
    H265_INTRA_SSSE3(IntraPredAngVerMinus_##m##_4x4_ssse3, verMinus<4, m>)     \
    H265_INTRA_SSSE3(IntraPredAngVerMinus_##m##_8x8_ssse3, verMinus<8, m>)     \
    H265_INTRA_SSSE3(IntraPredAngVerMinus_##m##_16x16_ssse3, verMinus<16, m>)
#define H265_INTRA_SSSE3_VERPLUS_MODE(m)                                   \
    H265_INTRA_SSSE3(IntraPredAngVerPlus_##m##_4x4_ssse3, verPlus<4, m>)       \
    H265_INTRA_SSSE3(IntraPredAngVerPlus_##m##_8x8_ssse3, verPlus<8, m>)       \
    H265_INTRA_SSSE3(IntraPredAngVerPlus_##m##_16x16_ssse3, verPlus<16, m>)
H265_INTRA_SSSE3_VER_MODE(19)
H265_INTRA_SSSE3_VER_MODE(20)
H265_INTRA_SSSE3_VER_MODE(21)
H265_INTRA_SSSE3_VER_MODE(22)
H265_INTRA_SSSE3_VER_MODE(23)
H265_INTRA_SSSE3_VER_MODE(24)
H265_INTRA_SSSE3_VER_MODE(25)
H265_INTRA_SSSE3_VERPLUS_MODE(27)
H265_INTRA_SSSE3_VERPLUS_MODE(28)
H265_INTRA_SSSE3_VERPLUS_MODE(29)
H265_INTRA_SSSE3_VERPLUS_MODE(30)
H265_INTRA_SSSE3_VERPLUS_MODE(31)
H265_INTRA_SSSE3_VERPLUS_MODE(32)
H265_INTRA_SSSE3_VERPLUS_MODE(33)

#define H265_PER_SIZE(kind, modes) \
    {IntraPred##kind##_##modes##_4x4_ssse3, IntraPred##kind##_##modes##_8x8_ssse3, IntraPred##kind##_##modes##_16x16_ssse3}

void InstallIntraPredSsse3(IntraPredFunc table[2][4][35]) {
    IntraPredFunc* s32 = table[0][3];
    s32[0] = IntraPredPlanar_0_32x32_ssse3;
    s32[1] = IntraPredDC_1_32x32_ssse3;
    s32[2] = IntraPredAngHorPlus_2_32x32_ssse3;
    for (int m = 3; m <= 9; ++m) s32[m] = IntraPredAngHorPlus_3_9_32x32_ssse3;
    s32[10] = IntraPredAngHor0_10_32x32_ssse3;
    for (int m = 11; m <= 17; ++m) s32[m] = IntraPredAngHorMinus_11_17_32x32_ssse3;
    s32[18] = IntraPredAngVerMinus_18_32x32_ssse3;
    for (int m = 19; m <= 25; ++m) s32[m] = IntraPredAngVerMinus_19_25_32x32_ssse3;
    s32[26] = IntraPredAngVer0_26_32x32_ssse3;
    for (int m = 27; m <= 33; ++m) s32[m] = IntraPredAngVerPlus_27_33_32x32_ssse3;
    s32[34] = IntraPredAngVerPlus_34_32x32_ssse3;

    const IntraPredFunc planar[3] = H265_PER_SIZE(Planar, 0);
    const IntraPredFunc lumaDc[3] = H265_PER_SIZE(LumaDC, 1);
    const IntraPredFunc hor2[3] = H265_PER_SIZE(AngHorPlus, 2);
    const IntraPredFunc horPlus[3] = H265_PER_SIZE(AngHorPlus, 3_9);
    const IntraPredFunc hor10[3] = H265_PER_SIZE(AngHor0Luma, 10);
    const IntraPredFunc horMinus[3] = H265_PER_SIZE(AngHorMinus, 11_17);
    const IntraPredFunc ver18[3] = H265_PER_SIZE(AngVerMinus, 18);
    const IntraPredFunc ver26[3] = H265_PER_SIZE(AngVer0Luma, 26);
    const IntraPredFunc ver34[3] = H265_PER_SIZE(AngVerPlus, 34);
    const IntraPredFunc verMinus[7][3] = {H265_PER_SIZE(AngVerMinus, 19), H265_PER_SIZE(AngVerMinus, 20),
                                          H265_PER_SIZE(AngVerMinus, 21), H265_PER_SIZE(AngVerMinus, 22),
                                          H265_PER_SIZE(AngVerMinus, 23), H265_PER_SIZE(AngVerMinus, 24),
                                          H265_PER_SIZE(AngVerMinus, 25)};
    const IntraPredFunc verPlus[7][3] = {H265_PER_SIZE(AngVerPlus, 27), H265_PER_SIZE(AngVerPlus, 28),
                                         H265_PER_SIZE(AngVerPlus, 29), H265_PER_SIZE(AngVerPlus, 30),
                                         H265_PER_SIZE(AngVerPlus, 31), H265_PER_SIZE(AngVerPlus, 32),
                                         H265_PER_SIZE(AngVerPlus, 33)};
    for (int s = 0; s < 3; ++s) {
        IntraPredFunc* t = table[0][s];
        t[0] = planar[s];
        t[1] = lumaDc[s];
        t[2] = hor2[s];
        for (int m = 3; m <= 9; ++m) t[m] = horPlus[s];
        t[10] = hor10[s];
        for (int m = 11; m <= 17; ++m) t[m] = horMinus[s];
        t[18] = ver18[s];
        for (int m = 19; m <= 25; ++m) t[m] = verMinus[m - 19][s];
        t[26] = ver26[s];
        for (int m = 27; m <= 33; ++m) t[m] = verPlus[m - 27][s];
        t[34] = ver34[s];
    }
    std::memcpy(table[1], table[0], sizeof(IntraPredFunc) * 4 * 35);
    const IntraPredFunc chromaDc[3] = H265_PER_SIZE(ChromeDC, 1);
    const IntraPredFunc chroma10[3] = H265_PER_SIZE(AngHor0Chroma, 10);
    const IntraPredFunc chroma26[3] = H265_PER_SIZE(AngVer0Chroma, 26);
    for (int s = 0; s < 3; ++s) {
        table[1][s][1] = chromaDc[s];
        table[1][s][10] = chroma10[s];
        table[1][s][26] = chroma26[s];
    }
}

}  // namespace h265_codec
