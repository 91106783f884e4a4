// CH265_MemResourcePool: a pool of whole objects of one type T, with a free
// list and an in-use list of item pointers.  It is built from a prototype
// item (allocated with new; the pool takes ownership) and n - 1 copies of
// it.  When every item is in use, GetItem builds a further item as a copy of
// the first item in use, so the pool grows on demand and never shrinks.
//
// T needs a copy constructor that builds an independent item of the same
// configuration and a destructor that releases what the item owns.  If T
// has a member `bool isValid() const`, a copy that reports false is
// treated as a failed construction and deleted.
//
// The pool takes no lock; its owner serialises the calls.
#pragma once

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "h265Result.h"
#include "logError.h"
#include "memAlloc.h"

namespace h265_codec {

namespace pool_detail {
template <typename T, typename = void>
struct HasIsValid : std::false_type {};
template <typename T>
struct HasIsValid<T, std::void_t<decltype(std::declval<const T&>().isValid())>>
    : std::true_type {};
}  // namespace pool_detail

template <typename T>
class CH265_MemResourcePool {
public:
    // Called with the address of an item pointer when the pool is destroyed,
    // instead of destroying the item.
    typedef void (*ItemCallback)(T** item);

    CH265_MemResourcePool(T* prototype, int count, ItemCallback callback = nullptr)
        : pfnItemCallback(callback) {
        if (!prototype) return;
        lstFree.push_back(prototype);
        for (int i = 1; i < count; i++) {
            T* item = copyItem(prototype);
            if (!item) {
                LogError("CH265_MemResourcePool create item failed");
                break;
            }
            lstFree.push_back(item);
        }
    }

    ~CH265_MemResourcePool() {
        release(lstFree);
        release(lstUsed);
    }

    CH265_MemResourcePool(const CH265_MemResourcePool&) = delete;
    CH265_MemResourcePool& operator=(const CH265_MemResourcePool&) = delete;

    // An item for use: the most recently returned free item, else a new copy
    // of the first item in use; null when the pool holds no item at all or
    // the copy fails.
    T* GetItem() {
        T* item = nullptr;
        if (!lstFree.empty()) {
            item = lstFree.back();
            lstFree.pop_back();
        } else if (!lstUsed.empty()) {
            item = copyItem(lstUsed.front());
            if (!item) return nullptr;
            newBase(item, __FILE__, __LINE__);
        } else {
            return nullptr;
        }
        lstUsed.push_back(item);
        return item;
    }

    // Gives an item back: H265_OK, or H265_ERR_FAIL (with an error line)
    // when the item is not in use, e.g. returned twice.
    uint32_t ReturnItem(T* item) {
        bool inUse = false;
        for (size_t i = 0; i < lstUsed.size();) {
            if (lstUsed[i] == item) {
                lstUsed.erase(lstUsed.begin() + static_cast<std::ptrdiff_t>(i));
                inUse = true;
            } else {
                i++;
            }
        }
        if (!inUse) {
            LogError("error, the same pItem has been returned. pointer = ",
                     static_cast<const void*>(item));
            return H265_ERR_FAIL;
        }
        lstFree.push_back(item);
        return H265_OK;
    }

    size_t freeCount() const { return lstFree.size(); }
    size_t usedCount() const { return lstUsed.size(); }

private:
    static T* copyItem(const T* source) {
        T* item = new (std::nothrow) T(*source);
        if constexpr (pool_detail::HasIsValid<T>::value) {
            if (item && !item->isValid()) {
                delete item;
                item = nullptr;
            }
        }
        return item;
    }

    void release(std::vector<T*>& list) {
        for (T*& item : list) {
            if (pfnItemCallback) {
                pfnItemCallback(&item);
            } else {
                delete item;
            }
        }
        list.clear();
    }

    ItemCallback pfnItemCallback;
    std::vector<T*> lstFree;
    std::vector<T*> lstUsed;
};

}  // namespace h265_codec
