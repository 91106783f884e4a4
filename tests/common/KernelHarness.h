// Shared test bench for pixel kernels: guarded buffers, seeded input
// generators, and a timer so the same checker can compare a portable kernel
// with its SIMD twin and, when asked, report how long each takes.
//
// Typical checker:
//   GuardedBuffer<int16_t> refOut(64 * 64), simdOut(64 * 64);
//   for (int seed = 0; seed < 200; ++seed) {
//     KernelRng rng(seed);
//     ... fill inputs ...
//     kernel_c(refOut.data(), ...);
//     kernel_ssse3(simdOut.data(), ...);
//     ASSERT_TRUE(refOut.sameAs(simdOut));
//     ASSERT_TRUE(simdOut.guardsIntact());
//   }
//   benchmarkPair("name", [&] { kernel_c(...); }, [&] { kernel_ssse3(...); });
//
// Benchmark mode: with KERNEL_BENCH=1 in the environment, benchmarkPair()
// times both callables and prints their figures; otherwise it does nothing.
// bench/kernel_ratios.py runs every twin checker this way and tabulates the
// speed ratios.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace kernel_test {

// A heap buffer of `count` elements whose payload starts at a 64-byte aligned
// address (or at `misalign` bytes past one), surrounded by guard bytes that
// must never change.  Reads past the end stay inside the rear guard, so
// kernels that read ahead are covered too.
template <typename T>
class GuardedBuffer {
public:
    static constexpr size_t kGuard = 256;
    static constexpr uint8_t kGuardByte = 0xA5;

    explicit GuardedBuffer(size_t count, size_t misalign = 0)
        : m_count(count), m_misalign(misalign) {
        m_storage.resize(kGuard + misalign + count * sizeof(T) + kGuard + 64);
        uintptr_t base = reinterpret_cast<uintptr_t>(m_storage.data()) + kGuard;
        uintptr_t aligned = (base + 63) & ~uintptr_t(63);
        m_front = aligned - reinterpret_cast<uintptr_t>(m_storage.data());
        std::memset(m_storage.data(), kGuardByte, m_storage.size());
        m_data = reinterpret_cast<T*>(m_storage.data() + m_front + misalign);
        std::memset(static_cast<void*>(m_data), 0, count * sizeof(T));
    }

    T* data() { return m_data; }
    const T* data() const { return m_data; }
    size_t size() const { return m_count; }
    T& operator[](size_t i) { return m_data[i]; }
    const T& operator[](size_t i) const { return m_data[i]; }

    // Fills the payload (not the guards) with one value.
    void fill(T value) { std::fill(m_data, m_data + m_count, value); }

    bool guardsIntact() const {
        const uint8_t* payload = reinterpret_cast<const uint8_t*>(m_data);
        const uint8_t* begin = m_storage.data();
        const uint8_t* end = begin + m_storage.size();
        for (const uint8_t* p = begin; p < payload; ++p)
            if (*p != kGuardByte) return false;
        for (const uint8_t* p = payload + m_count * sizeof(T); p < end; ++p)
            if (*p != kGuardByte) return false;
        return true;
    }

    bool sameAs(const GuardedBuffer& other) const {
        return m_count == other.m_count &&
               std::memcmp(m_data, other.m_data, m_count * sizeof(T)) == 0;
    }

    // Index of the first differing element, or -1.
    long firstDifference(const GuardedBuffer& other) const {
        for (size_t i = 0; i < std::min(m_count, other.m_count); ++i)
            if (std::memcmp(&m_data[i], &other.m_data[i], sizeof(T)) != 0) return long(i);
        return m_count == other.m_count ? -1 : long(std::min(m_count, other.m_count));
    }

private:
    std::vector<uint8_t> m_storage;
    size_t m_count;
    size_t m_misalign;
    size_t m_front = 0;
    T* m_data = nullptr;
};

// Seeded generator with the input domains kernels see in the encoder.
class KernelRng {
public:
    explicit KernelRng(uint32_t seed) : m_gen(seed * 2654435761u + 12345u) {}

    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_gen); }
    uint32_t bits() { return m_gen(); }

    void pixels(uint8_t* p, size_t n) { for (size_t i = 0; i < n; ++i) p[i] = uint8_t(uniform(0, 255)); }
    // Mostly smooth content with occasional edges: closer to real pictures
    // than white noise, and it exercises small differences and saturation.
    void smoothPixels(uint8_t* p, size_t n) {
        int v = uniform(0, 255);
        for (size_t i = 0; i < n; ++i) {
            if (uniform(0, 15) == 0) v = uniform(0, 255);
            else v = std::clamp(v + uniform(-4, 4), 0, 255);
            p[i] = uint8_t(v);
        }
    }
    // Extreme values only, to provoke overflow in intermediate arithmetic.
    void extremePixels(uint8_t* p, size_t n) { for (size_t i = 0; i < n; ++i) p[i] = uniform(0, 1) ? 255 : 0; }
    void residuals(int16_t* p, size_t n, int limit = 255) { for (size_t i = 0; i < n; ++i) p[i] = int16_t(uniform(-limit, limit)); }
    void coefficients(int16_t* p, size_t n, int limit = 32767) { for (size_t i = 0; i < n; ++i) p[i] = int16_t(uniform(-limit, limit)); }
    // Sparse coefficients: most zero, as after quantisation.
    void sparseCoefficients(int16_t* p, size_t n, int limit = 32767, int zeroOdds = 4) {
        for (size_t i = 0; i < n; ++i) p[i] = uniform(0, zeroOdds) ? 0 : int16_t(uniform(-limit, limit));
    }

private:
    std::mt19937 m_gen;
};

inline bool benchmarkModeOn() {
    const char* v = std::getenv("KERNEL_BENCH");
    return v && *v && std::strcmp(v, "0") != 0;
}

// Keeps the compiler from merging, hoisting or dropping timed calls.
inline void benchmarkBarrier() { asm volatile("" ::: "memory"); }

template <typename Fn>
double timeRound(Fn& fn, int calls) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
        fn();
        benchmarkBarrier();
    }
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count();
}

// Calls per round so that one round of `fn` lasts about `targetNs`.
template <typename Fn>
int callsPerRound(Fn& fn, double targetNs = 100000) {
    for (int calls = 1;; calls *= 4) {
        const double t = timeRound(fn, calls);
        if (t >= targetNs / 8 || calls >= (1 << 22))
            return std::clamp(int(calls * targetNs / std::max(t, 1.0)), 1, 1 << 24);
    }
}

// Rounds of a timed pair: KERNEL_BENCH_ROUNDS, default 15.
inline int benchmarkRounds() {
    const char* v = std::getenv("KERNEL_BENCH_ROUNDS");
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 15;
}

// In benchmark mode prints "name: c X ns, simd Y ns, speed-up Z" and returns
// the speed-up; otherwise returns 0 without running anything.  The two
// callables run in alternating rounds of equal call counts (calibrated on the
// portable one unless `calls` is given), so that a change of load on a shared
// machine hits both alike; each figure is its best round.
template <typename FnC, typename FnSimd>
double benchmarkPair(const std::string& name, FnC&& portable, FnSimd&& simd, int calls = 0) {
    if (!benchmarkModeOn()) return 0.0;
    if (calls <= 0) calls = callsPerRound(portable);
    double c = 1e300, s = 1e300;
    for (int r = benchmarkRounds(); r > 0; --r) {
        c = std::min(c, timeRound(portable, calls) / calls);
        s = std::min(s, timeRound(simd, calls) / calls);
    }
    std::printf("[bench] %-40s c %10.1f ns  simd %10.1f ns  x%.2f\n", name.c_str(), c, s, c / s);
    std::fflush(stdout);
    return c / s;
}

}  // namespace kernel_test
