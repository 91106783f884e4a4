// Bounded string stream formatting and the error-line helper.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "logError.h"

using namespace h265_codec;

namespace {

// Inserts one value into a 64-byte CStringStream and returns the text. It also checks that
// length() equals strlen, so after each insertion the buffer is zero-terminated and length counts
// only the characters before that zero.
template <typename V>
std::string formatOne(V value) {
    char buf[64];
    CStringStream s(buf, sizeof(buf));
    s << value;
    EXPECT_EQ(strlen(buf), s.length());
    return buf;
}

}  // namespace

TEST(CStringStream, FormatsEachKindOfValue) {
    EXPECT_EQ(formatOne("text"), "text");
    EXPECT_EQ(formatOne('x'), "x");
    // The most negative int32 is written as -2147483647 - 1 because the literal 2147483648 does
    // not fit in int and could not simply be negated.
    EXPECT_EQ(formatOne(int32_t(-2147483647 - 1)), "-2147483648");
    EXPECT_EQ(formatOne(uint32_t(4294967295u)), "4294967295");
    EXPECT_EQ(formatOne(uint64_t(18446744073709551615ull)), "18446744073709551615");
    EXPECT_EQ(formatOne(static_cast<unsigned long long>(12345)), "12345");
    // Pointers print as sixteen zero-padded lowercase hex digits: 0xabcdef12 becomes
    // "00000000abcdef12", and null becomes sixteen zeros.
    EXPECT_EQ(formatOne(reinterpret_cast<const void*>(uintptr_t(0xabcdef12))), "00000000abcdef12");
    EXPECT_EQ(formatOne(static_cast<const void*>(nullptr)), "0000000000000000");
    // Doubles print with four decimals, rounded: 3.14159265 gives "3.1416", and -0.5 gives
    // "-0.5000".
    EXPECT_EQ(formatOne(3.14159265), "3.1416");
    EXPECT_EQ(formatOne(-0.5), "-0.5000");
}

TEST(CStringStream, ChainsInsertions) {
    char buf[64];
    CStringStream s(buf, sizeof(buf));
    s << "semInit failed: " << "sem_1_2" << "@" << int32_t(17);
    EXPECT_STREQ(buf, "semInit failed: sem_1_2@17");
}

TEST(CStringStream, CutsAtTheBufferEndAndStaysFull) {
    struct Case {
        size_t size;
        const char* first;
        const char* second;
        const char* expect;
        bool full;
    };
    // The size includes the terminating zero, so 8 bytes hold at most 7 characters. full() turns
    // true only when some character did not fit, not when the text merely fills the buffer.
    const Case cases[] = {
        {8, "abc", "def", "abcdef", false},     // fits with room to spare
        {8, "abcd", "efg", "abcdefg", false},   // exactly fills 7 chars + zero
        {8, "abcd", "efgh", "abcdefg", true},   // one over: cut, stream full
        {8, "abcdefghij", "xy", "abcdefg", true},  // second insertion ignored
        {1, "a", "b", "", true},                 // no room for any character
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + "+" + c.second + " size " + std::to_string(c.size));
        char buf[16];
        // Filling the buffer with '#' marks the bytes past size, so the loop below detects any
        // write at or beyond the end.
        memset(buf, '#', sizeof(buf));
        CStringStream s(buf, c.size);
        s << c.first << c.second;
        EXPECT_STREQ(buf, c.expect);
        EXPECT_EQ(s.full(), c.full);
        // Nothing is ever written at or past the end.
        for (size_t i = c.size; i < sizeof(buf); i++) EXPECT_EQ(buf[i], '#');
    }
}

TEST(CStringStream, InsertionIntoFullStreamLeavesBufferUnchanged) {
    char buf[6];
    CStringStream s(buf, sizeof(buf));
    s << "123456789";
    ASSERT_TRUE(s.full());
    char before[6];
    memcpy(before, buf, sizeof(buf));
    // Once the stream is full, insertions of every kind (int, char, double, pointer) must leave
    // all six bytes, "12345" plus its zero, untouched.
    s << int32_t(5) << 'c' << 1.0 << static_cast<const void*>(buf);
    EXPECT_EQ(memcmp(before, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "12345");
}

// LogError writes "ERROR: ", then formats its arguments as CStringStream does, then ends with a
// newline on stdout.
TEST(LogError, PrintsOneErrorLine) {
    testing::internal::CaptureStdout();
    LogError("ReleaseMemBlock error! non-existed block ",
             reinterpret_cast<const void*>(uintptr_t(0x1234)), " size = ", uint32_t(1000));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR: ReleaseMemBlock error! non-existed block 0000000000001234 size = 1000\n");
}

TEST(LogError, LongMessagesAreCutAt2047CharactersWithoutNewline) {
    const std::string prefix = "ERROR: ";
    struct Case {
        size_t partLength;
        bool newline;
    };
    // 2047 - 7 - 1 leaves room for the newline; 2040 exactly fills 2047
    // characters so the newline no longer fits; longer texts are cut.
    const Case cases[] = {{2039, true}, {2040, false}, {2041, false}, {5000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.partLength);
        const std::string part(c.partLength, 'm');
        testing::internal::CaptureStdout();
        LogError(part.c_str());
        const std::string out = testing::internal::GetCapturedStdout();
        // The whole line, prefix included, is capped at 2047 characters. The newline is added only
        // when the text left room for it.
        std::string expect = (prefix + part).substr(0, 2047);
        if (c.newline) expect += '\n';
        EXPECT_EQ(out, expect);
    }
}
