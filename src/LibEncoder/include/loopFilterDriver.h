// The per-CTB in-loop filter driver used by the CTB encoder,
// CLoopFilterCtb.  When the deblocking and SAO driver (EncLoopFilter.h) is
// part of the build it is used; until then an empty driver stands in for it
// and the encoder switches both filters off in its parameter sets, so the
// stream and the reconstruction stay consistent.
#pragma once

#if __has_include("EncLoopFilter.h")
#include "EncLoopFilter.h"
#define H265_LOOP_FILTER_EMPTY 0
#else
#define H265_LOOP_FILTER_EMPTY 1

#include "CtbDefine.h"
#include "encParam.h"

namespace h265_codec {

class CLoopFilterCtb {
public:
    CLoopFilterCtb(TEncParam*, TCtbInfo*) {}
    uint32_t Execute() { return 0; }
    void InitOnTaskStart() {}
    void reconfig() {}
};

}  // namespace h265_codec
#endif
