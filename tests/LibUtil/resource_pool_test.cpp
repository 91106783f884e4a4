// The object pool: free and in-use lists, growth by copy, double returns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commonPool.h"
#include "h265Result.h"

using namespace h265_codec;

namespace {

// An item owning a buffer; copies get a buffer of their own of the same size.
struct Item {
    // Counts constructions minus destructions; TearDown requires 0, so every item must be
    // destroyed exactly once.
    static int live;
    static int copiesLeft;  // copies that may still succeed (-1: unlimited)
    explicit Item(int n) : size(n), data(new int[n]()) { live++; }
    // When no copies are left, data stays null and isValid reports false. The pool then prints
    // "create item failed" and keeps only the copies that worked.
    Item(const Item& o) : size(o.size), data(nullptr) {
        live++;
        if (copiesLeft == 0) return;  // simulated allocation failure
        if (copiesLeft > 0) copiesLeft--;
        data = new int[o.size]();
    }
    ~Item() {
        delete[] data;
        live--;
    }
    bool isValid() const { return data != nullptr; }
    int size;
    int* data;
};
int Item::live = 0;
int Item::copiesLeft = -1;

class ResourcePoolTest : public testing::Test {
protected:
    void SetUp() override {
        Item::live = 0;
        Item::copiesLeft = -1;
    }
    void TearDown() override { EXPECT_EQ(Item::live, 0) << "items leaked or destroyed twice"; }
};

}  // namespace

TEST_F(ResourcePoolTest, BuiltFromPrototypeAndCopies) {
    // The prototype plus two copies make three live items.
    auto* pool = new CH265_MemResourcePool<Item>(new Item(8), 3);
    EXPECT_EQ(pool->freeCount(), 3u);
    EXPECT_EQ(Item::live, 3);
    Item* a = pool->GetItem();
    Item* b = pool->GetItem();
    Item* c = pool->GetItem();
    ASSERT_TRUE(a && b && c);
    EXPECT_NE(a->data, b->data);  // independent buffers
    EXPECT_NE(b->data, c->data);
    EXPECT_EQ(pool->usedCount(), 3u);
    delete pool;  // destroys free and in-use items alike
}

// Returned items go on top, so GetItem hands out b, then a.
TEST_F(ResourcePoolTest, GetItemTakesTheMostRecentlyReturned) {
    CH265_MemResourcePool<Item> pool(new Item(4), 3);
    Item* a = pool.GetItem();
    Item* b = pool.GetItem();
    EXPECT_EQ(pool.ReturnItem(a), H265_OK);
    EXPECT_EQ(pool.ReturnItem(b), H265_OK);
    EXPECT_EQ(pool.GetItem(), b);
    EXPECT_EQ(pool.GetItem(), a);
}

// With the free list empty, GetItem copies the first item in use. The copy constructor makes a
// zeroed buffer of equal size, so the 42 is not carried over.
TEST_F(ResourcePoolTest, EmptyPoolGrowsByCopyOfFirstItemInUse) {
    CH265_MemResourcePool<Item> pool(new Item(16), 1);
    Item* first = pool.GetItem();
    first->data[3] = 42;
    Item* grown = pool.GetItem();
    ASSERT_NE(grown, nullptr);
    EXPECT_NE(grown, first);
    EXPECT_EQ(grown->size, 16);
    EXPECT_NE(grown->data, first->data);
    EXPECT_EQ(pool.usedCount(), 2u);
    EXPECT_EQ(pool.ReturnItem(grown), H265_OK);
    EXPECT_EQ(pool.ReturnItem(first), H265_OK);
    EXPECT_EQ(pool.freeCount(), 2u);  // never shrinks
}

TEST_F(ResourcePoolTest, PoolWithoutItemsGivesNull) {
    // A null prototype leaves the pool empty, with nothing to copy from.
    CH265_MemResourcePool<Item> pool(nullptr, 4);
    EXPECT_EQ(pool.GetItem(), nullptr);
}

TEST_F(ResourcePoolTest, SecondReturnIsReported) {
    CH265_MemResourcePool<Item> pool(new Item(2), 2);
    Item* a = pool.GetItem();
    EXPECT_EQ(pool.ReturnItem(a), H265_OK);
    testing::internal::CaptureStdout();
    // The second return of a is found on the free list, reported, and refused, with both counts
    // unchanged.
    EXPECT_EQ(pool.ReturnItem(a), H265_ERR_FAIL);
    const std::string out = testing::internal::GetCapturedStdout();
    char expect[128];
    snprintf(expect, sizeof(expect), "ERROR: error, the same pItem has been returned. pointer = %016llx\n",
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(a)));
    EXPECT_EQ(out, expect);
    EXPECT_EQ(pool.freeCount(), 2u);
    EXPECT_EQ(pool.usedCount(), 0u);
}

TEST_F(ResourcePoolTest, FailedCopiesAreReportedAndNotHandedOut) {
    // Four items need three copies. Only the first succeeds, so the second fails, construction
    // stops with one message, and growth later fails as well.
    Item::copiesLeft = 1;
    testing::internal::CaptureStdout();
    auto* pool = new CH265_MemResourcePool<Item>(new Item(4), 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR: CH265_MemResourcePool create item failed\n");
    EXPECT_EQ(pool->freeCount(), 2u);  // prototype and the one copy made
    Item* a = pool->GetItem();
    Item* b = pool->GetItem();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(pool->GetItem(), nullptr);  // growth fails: null, not a broken item
    EXPECT_EQ(pool->usedCount(), 2u);
    delete pool;
}

namespace {
std::vector<Item*>* g_released = nullptr;
void collect(Item** item) { g_released->push_back(*item); }
}  // namespace

// The callback receives each item instead of the pool deleting it: free items first, then those in
// use. The test deletes them so that live ends at 0.
TEST_F(ResourcePoolTest, CallbackReceivesItemsInsteadOfDestruction) {
    std::vector<Item*> released;
    g_released = &released;
    Item* proto = new Item(1);
    Item* used = nullptr;
    {
        CH265_MemResourcePool<Item> pool(proto, 2, collect);
        used = pool.GetItem();  // the copy (last of the free list)
    }
    ASSERT_EQ(released.size(), 2u);
    EXPECT_EQ(released[0], proto);  // free items first, then those in use
    EXPECT_EQ(released[1], used);
    for (Item* i : released) delete i;
    g_released = nullptr;
}
