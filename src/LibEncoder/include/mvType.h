// Motion vectors and merge candidates as the mode decision, the neighbour
// records and the syntax writer hold them.
#pragma once

#include <cstdint>
#include <cstring>

namespace h265_codec {

// A motion vector in quarter samples: x in the low and y in the high signed
// 16 bits of one 32-bit word.  Two vectors are equal when the words are.
struct MVType {
    int16_t x;
    int16_t y;
};
static_assert(sizeof(MVType) == 4, "a motion vector is one 32-bit word");

inline uint32_t MvWord(MVType mv) {
    uint32_t w;
    memcpy(&w, &mv, sizeof(w));
    return w;
}
inline MVType MvFromWord(uint32_t w) {
    MVType mv;
    memcpy(&mv, &w, sizeof(w));
    return mv;
}
inline bool operator==(MVType a, MVType b) { return MvWord(a) == MvWord(b); }
inline bool operator!=(MVType a, MVType b) { return MvWord(a) != MvWord(b); }

// One merge candidate.
struct TMVCand {
    MVType mv;         // list-0 motion vector
    MVType mvL1;       // list-1 motion vector (P slices leave it alone)
    int8_t cRefIdx;    // list-0 reference index
    int8_t cRefIdxL1;  // list-1 reference index
    int8_t cInterDir;  // bit 0 list 0, bit 1 list 1
};

}  // namespace h265_codec
