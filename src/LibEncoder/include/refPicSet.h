// One short-term reference picture set, as carried by the SPS and by slice
// headers.  Negative deltas come first, nearest first (-1 before -2), then
// the positive ones, nearest first.
#pragma once

#include <cstdint>

namespace h265_codec {

constexpr int kMaxRpsDeltas = 16;

struct ShortTermRefPicSet {
    uint8_t inter_ref_pic_set_prediction_flag;  // coded as a prediction from the set before it
    uint8_t delta_idx;                          // of a predicted set in a slice header (written minus 1)
    int8_t delta_rps;
    uint8_t num_negative_pics;
    uint8_t num_positive_pics;
    uint8_t num_delta_pocs;                     // their sum
    int32_t delta_poc[kMaxRpsDeltas];
    uint8_t used_by_curr_pic[kMaxRpsDeltas];    // 0: only kept, not used for prediction
    uint8_t ref_present_flag[kMaxRpsDeltas];    // bookkeeping of the prediction; never written
    // Inter-RPS syntax elements, per entry j of the reference set.
    uint8_t used_by_curr_pic_flag[kMaxRpsDeltas];
    uint8_t use_delta_flag[kMaxRpsDeltas];
};

}  // namespace h265_codec
