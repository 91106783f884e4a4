/*
 * Formats values into a caller-owned fixed char buffer, stream style. Each << appends through
 * snprintf behind a cursor and the text stays NUL-terminated. Once the buffer fills, every later
 * insert is dropped. printLogLine writes a finished line to stdout and flushes it.
 */
#include "logError.h"

#include <cstdio>

namespace h265_codec {

CStringStream::CStringStream(char* buf, size_t size)
    : begin(buf), end(buf + size), cursor(buf) {
    if (size > 0) buf[0] = '\0';
}

template <typename V>
CStringStream& CStringStream::insert(const char* format, V value) {
    if (cursor >= end) return *this;  // full: nothing more goes in
    const int room = static_cast<int>(end - cursor);
    // Example: with 5 bytes of room, inserting "hello" gives n = 5, so "hell" is kept and the
    // stream becomes full.
    const int n = snprintf(cursor, static_cast<size_t>(room), format, value);
    if (n < 0) {
        *cursor = '\0';
    } else if (n >= room) {
        // Did not fit: snprintf kept what fits; close the buffer at its
        // last byte and mark the stream full.
        end[-1] = '\0';
        cursor = end;
    } else {
        cursor += n;
    }
    return *this;
}

CStringStream& CStringStream::operator<<(const char* text) {
    return insert("%s", text ? text : "(null)");
}
CStringStream& CStringStream::operator<<(char c) { return insert("%c", c); }
CStringStream& CStringStream::operator<<(int32_t v) { return insert("%d", v); }
CStringStream& CStringStream::operator<<(uint32_t v) { return insert("%u", v); }
CStringStream& CStringStream::operator<<(unsigned long v) {
    // Widened so the argument matches %llu whatever the width of unsigned long.
    return insert("%llu", static_cast<unsigned long long>(v));
}
CStringStream& CStringStream::operator<<(unsigned long long v) { return insert("%llu", v); }
CStringStream& CStringStream::operator<<(const void* p) {
    return insert("%016llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
}
CStringStream& CStringStream::operator<<(double v) { return insert("%.4lf", v); }

void printLogLine(const char* line) {
    printf("%s", line);
    fflush(stdout);
}

}  // namespace h265_codec
