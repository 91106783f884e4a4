// RawBytes: a byte vector for buffers that their users fill completely
// before reading (file contents, picture planes, packed pixels).  Growing it
// leaves the new bytes as they are instead of zero-filling them, and its
// memory comes from mallocLarge, so a picture-sized buffer is faulted in
// huge pages where the system offers them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "memAlloc.h"

template <typename T>
struct RawByteAllocator {
    using value_type = T;

    RawByteAllocator() = default;
    template <typename U>
    RawByteAllocator(const RawByteAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        void* p = h265_codec::mallocLarge(n * sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) noexcept { h265_codec::freeLarge(p); }

    // Value-less construction default-initialises: bytes keep whatever the
    // memory held.
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <typename U>
    bool operator==(const RawByteAllocator<U>&) const noexcept { return true; }
    template <typename U>
    bool operator!=(const RawByteAllocator<U>&) const noexcept { return false; }
};

using RawBytes = std::vector<uint8_t, RawByteAllocator<uint8_t>>;
