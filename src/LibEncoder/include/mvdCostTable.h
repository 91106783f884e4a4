// TMvdCostTable: bit lengths and lambda-weighted costs of motion-vector
// difference components, one pool block per encoder: this record, the
// bit-length row behind it, then the cost rows.  Each row is centred: entry
// H + d, H = (iNumEntries - 1) / 2, holds the value of MVD d.
#pragma once

#include <cstdint>

namespace h265_codec {

struct TMvdCostTable {
    uint8_t* pBitsRow;       // iNumEntries bit lengths
    uint16_t* apCostSet[4];  // per P lambda table: 52 rows (QP 0..51) of iNumEntries costs
    int32_t iNumEntries;     // 8 * iMeRange + 17, odd
};

}  // namespace h265_codec
