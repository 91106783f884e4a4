// Caps the address space of the calling process (a death-test child) just
// above what it maps already, so that the next large allocation fails the
// way it does when memory runs out.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <cstdio>

// A sanitizer reserves far more address space than the process uses, so
// the limit cannot be set under one: tests skip themselves when this holds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSpaceCapUnusable = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kAddressSpaceCapUnusable = true;
#else
constexpr bool kAddressSpaceCapUnusable = false;
#endif
#else
constexpr bool kAddressSpaceCapUnusable = false;
#endif

// The limit is the process's current size plus `headroom` bytes.
inline void capAddressSpace(size_t headroom = 16 << 20) {
    long pages = 0;
    if (FILE* f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%ld", &pages) != 1) pages = 0;
        fclose(f);
    }
    rlimit lim{};
    lim.rlim_cur = lim.rlim_max = static_cast<rlim_t>(pages) * 4096 + headroom;
    setrlimit(RLIMIT_AS, &lim);
}
