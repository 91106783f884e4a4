// Error messages of the encoder library.
//
// CStringStream formats values into a caller-provided character buffer and
// never writes at or beyond its end: a text that does not fit is cut at the
// buffer's last byte and the stream stays full from then on.
//
// LogError prints "ERROR: " + its parts + '\n' with a single printf and a
// flush, formatted into a 2048-byte stack buffer, so lines from different
// threads do not interleave within a line.  A message too long for the
// buffer is cut to 2047 characters and then carries no newline.
#pragma once

#include <cstddef>
#include <cstdint>

namespace h265_codec {

class CStringStream {
public:
    // The stream writes into buf[0 .. size-1]; size 0 gives a full stream.
    CStringStream(char* buf, size_t size);

    CStringStream& operator<<(const char* text);          // "%s"
    CStringStream& operator<<(char c);                    // "%c"
    CStringStream& operator<<(int32_t v);                 // "%d"
    CStringStream& operator<<(uint32_t v);                // "%u"
    CStringStream& operator<<(unsigned long v);           // "%llu"
    CStringStream& operator<<(unsigned long long v);      // "%llu"
    CStringStream& operator<<(const void* p);             // "%016llx"
    CStringStream& operator<<(double v);                  // "%.4lf"

    const char* str() const { return begin; }
    size_t length() const { return static_cast<size_t>(cursor - begin); }
    bool full() const { return cursor >= end; }

private:
    template <typename V>
    CStringStream& insert(const char* format, V value);

    char* begin;
    char* end;
    char* cursor;
};

constexpr size_t kLogErrorBufferSize = 2048;

// Prints an already formatted line exactly as given (with one printf("%s")
// and a flush).
void printLogLine(const char* line);

// Formats "ERROR: " + parts + '\n' into buf (size bytes); returns the
// number of characters written.  Shared by LogError and its tests.
template <typename... Parts>
size_t formatError(char* buf, size_t size, const Parts&... parts) {
    CStringStream s(buf, size);
    s << "ERROR: ";
    (void)(s << ... << parts);
    s << '\n';
    return s.length();
}

template <typename... Parts>
void LogError(const Parts&... parts) {
    char buf[kLogErrorBufferSize];
    formatError(buf, sizeof(buf), parts...);
    printLogLine(buf);
}

}  // namespace h265_codec
