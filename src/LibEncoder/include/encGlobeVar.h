// The encoder's start-up set-up of the process-wide kernel dispatch tables,
// and the block-matching tables it fills.  Tables are indexed by
// log2(width) - 2 (4..64) unless stated otherwise.
#pragma once

#include <cstdint>

#include "cpuDetect.h"
#include "sad.h"
#include "subMeSad.h"

namespace h265_codec {

struct TEncConfigExt;

extern SadFunc g_sad_Function[5];    // motion search
extern SadFunc g_sad_Function_A[5];  // rate-control search, intra pre-selection; same kernels
extern Sad4Func g_sad4_Function[5];
extern SseFunc g_sse_Function[5];

extern SubMeMultiSadFunc g_SubMeHpel_8Sad_w8_Func;
extern SubMeMultiSadFunc g_SubMeHpel_8Sad_w16_Func;
// Index: half-sample phase of the centre, 0 "00", 1 "02", 2 "20", 3 "22".
extern SubMeMultiSadFunc g_SubMeQpel_8Sad_w8_Func[4];
extern SubMeMultiSadFunc g_SubMeQpel_8Sad_w16_Func[4];
// Four-neighbour quarter-sample kernels, same index; SSSE3 members only (null
// without SSSE3).  Not read by the encoder.
extern SubMeMultiSadFunc g_SubMeQpel_4Sad_w8_Func[4];
extern SubMeMultiSadFunc g_SubMeQpel_4Sad_w16_Func[4];
// Single-phase kernels, index vertical phase * 4 + horizontal phase (quarter
// samples); entry 0 is always null.  Not read by the encoder.
extern SubMeSadFunc g_SubMeSad_w8_funcs[16];
extern SubMeSadFunc g_SubMeSad_w16_funcs[16];

// Start-up routine of every encoder initialisation.  Detects the processor
// and fills the common tables (initCommonGlobeVar), the block-matching
// tables, the forward quantisers, the early-skip kernels and the SAO
// statistics kernels.  The work is done once per process
// under std::call_once; later and concurrent calls wait for it and return its
// result (0, or the nonzero result of the common set-up).  `cfg` is not read.
uint32_t InitEncGlobeVar(const TEncConfigExt* cfg);

// The same filling from a given feature record, done on every call (tests use
// it to check the table contents for chosen features).  Takes no lock: do
// not run it while other threads use the tables.
uint32_t InitEncGlobeVar(const TEncConfigExt* cfg, const CPU_INFO_ALTER& cpu);

}  // namespace h265_codec
