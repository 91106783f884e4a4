// Creation, per-picture set-up and RBSP writing of the slice segment header.
#include "sliceHeader.h"

#include <cstring>

#include "gopStructure.h"
#include "h265Result.h"
#include "inputPicManager.h"
#include "memAlloc.h"
#include "refManager.h"

namespace h265_codec {

namespace {

// The set sits behind the record, 8-byte aligned.
constexpr size_t kHeaderRecordBytes = (sizeof(slice_segment_header) + 7) & ~size_t{7};

// Number of bits of Ceil(Log2(n)) for n >= 1.
uint32_t ceilLog2(uint32_t n) {
    // Finds the smallest bit count whose power of two reaches n. n = 1 gives 0, n = 2 gives 1, and
    // n = 5 gives 3, because the loop passes 1, 2 and 4 and stops at 8.
    uint32_t bits = 0;
    while ((1u << bits) < n) ++bits;
    return bits;
}

// With WPP enabled there is one entry point offset for each CTB row after the first, so 17 CTB
// rows give 16 offsets. With WPP disabled the count is 1.
int32_t entryPointsFor(const TEncParam* pParam) { return pParam->bWppEnable ? pParam->iPicHeightbyCtb - 1 : 1; }

// Gives the header an entry point array of at least `entries` entries from
// the encoder's pool (kept when it is large enough already).
uint32_t reserveEntryPoints(slice_segment_header* h, TMemPool* pool, int32_t entries) {
    // The capacity never drops below 2 entries. A request for 1 entry, as made when WPP is off,
    // still allocates 2.
    if (entries < 2) entries = 2;
    // An existing array that is already large enough is reused as it is. Its old contents are not
    // cleared in that case.
    if (h->entry_point_offset_minus1 && h->iEntryPointCapacity >= entries) return H265_OK;
    int32_t* block =
        static_cast<int32_t*>(getMemBlock(static_cast<unsigned>(entries) * sizeof(int32_t), pool, MEM_ARGS));
    if (!block) return H265_ERR_NO_MEM;
    // The new array is zeroed, so any offset that is never written reads as 0.
    std::memset(block, 0, static_cast<size_t>(entries) * sizeof(int32_t));
    // The old array is released only after the new block has been obtained. A failed allocation
    // therefore never leaves the header without an array.
    if (h->entry_point_offset_minus1) releaseMemBlock(h->entry_point_offset_minus1, MEM_ARGS);
    h->entry_point_offset_minus1 = block;
    h->iEntryPointCapacity = entries;
    return H265_OK;
}

}  // namespace

slice_segment_header* create_slice_segment_header() {
    // One allocation holds both the header record and the ShortTermRefPicSet placed after it. The
    // record size is rounded up to 8 bytes, so a 203-byte record puts the set at offset 208.
    const size_t size = kHeaderRecordBytes + sizeof(ShortTermRefPicSet);
    uint8_t* block = static_cast<uint8_t*>(mallocBase(static_cast<int>(size), MEM_ARGS));
    if (!block) return nullptr;
    // The block is zeroed so every flag and count starts at 0 and the entry point pointer starts
    // null. reserveEntryPoints and destroy_slice_segment_header both test that pointer.
    std::memset(block, 0, size);
    slice_segment_header* h = reinterpret_cast<slice_segment_header*>(block);
    // The set lives inside the same block, so freeing the header also frees the set. It is never
    // released on its own.
    h->st_ref_pic_set = reinterpret_cast<ShortTermRefPicSet*>(block + kHeaderRecordBytes);
    return h;
}

// Does nothing for a null pointer. It returns the entry point array to the pool, frees the
// combined block and sets the caller's pointer to null.
void destroy_slice_segment_header(slice_segment_header*& pHeader) {
    if (!pHeader) return;
    if (pHeader->entry_point_offset_minus1) releaseMemBlock(pHeader->entry_point_offset_minus1, MEM_ARGS);
    freeBase(pHeader, MEM_ARGS);
    pHeader = nullptr;
}

// Fills in defaults for an IDR first slice segment. InitSliceHeaderForPic overwrites the NAL type,
// reference counts, QP delta and deblocking fields for each picture.
slice_segment_header* create_enc_slice_segment_header(TEncParam* pParam) {
    slice_segment_header* h = create_slice_segment_header();
    if (!h) return nullptr;
    const PPS* pps = pParam->pPps;
    h->nal_unit_type = kNalIdrNLp;
    h->first_slice_segment_in_pic_flag = 1;
    h->no_output_of_prior_pics_flag = 0;
    h->slice_pic_parameter_set_id = 0;
    h->dependent_slice_segment_flag = 0;
    h->pic_output_flag = 1;
    h->short_term_ref_pic_set_sps_flag = 1;
    h->short_term_ref_pic_set_idx = 0;
    h->num_ref_idx_active_override_flag = 0;
    h->num_ref_idx_l0_active_minus1 = pps->num_ref_idx_l0_default_active_minus1;
    h->num_ref_idx_l1_active_minus1 = pps->num_ref_idx_l1_default_active_minus1;
    h->mvd_l1_zero_flag = 0;
    h->slice_sao_luma_flag = pParam->bSao ? 1 : 0;
    h->slice_sao_chroma_flag = pParam->bSao ? 1 : 0;
    h->max_num_merge_cand = 5;
    h->slice_qp_delta = static_cast<int8_t>(pParam->iQp - 26);
    // The disable flag is copied only when the PPS carries deblocking control; otherwise it keeps
    // the zero from creation.
    if (pps->deblocking_filter_control_present_flag) {
        h->deblocking_filter_override_flag = 0;
        h->slice_deblocking_filter_disabled_flag = pps->pps_deblocking_filter_disabled_flag;
    }
    // Beta and tc offsets are stored doubled, so a PPS beta_offset_div2 of -3 is stored as -6. The
    // writer halves them again with >> 1.
    h->slice_beta_offset = static_cast<int8_t>(2 * pps->pps_beta_offset_div2);
    h->slice_tc_offset = static_cast<int8_t>(2 * pps->pps_tc_offset_div2);
    h->num_entry_point_offsets = entryPointsFor(pParam);
    // One entry per substream, the last one included.
    if (reserveEntryPoints(h, pParam->pMemPool, pParam->bWppEnable ? pParam->iPicHeightbyCtb : 1) != H265_OK) {
        destroy_slice_segment_header(h);
        return nullptr;
    }
    return h;
}

// Recomputes the offset count and grows the array after a parameter change. It returns the pool
// error without touching the count's array if no block is available.
uint32_t reconfig_enc_slice_segment_header(slice_segment_header* pHeader, TEncParam* pParam) {
    pHeader->num_entry_point_offsets = entryPointsFor(pParam);
    return reserveEntryPoints(pHeader, pParam->pMemPool, pParam->bWppEnable ? pParam->iPicHeightbyCtb : 1);
}

int InitSliceHeaderForPic(slice_segment_header* pHeader, const TEncParam* pParam, SLICE_TYPE eSliceType, int32_t iPoc,
                          int32_t iTemporalLayer, const int32_t aiNumRefIdx[2], const ShortTermRefPicSet* pRps,
                          int rpsIdx) {
    slice_segment_header* h = pHeader;
    const PPS* pps = pParam->pPps;
    if (eSliceType == I_SLICE) {
        h->nal_unit_type = iPoc == 0 ? kNalIdrWRadl : kNalTrailR;
    } else {
        // A P or B picture is a referenced trailing picture when it is on layer 0 or below
        // iNonRefTemporalLayer. For example, with iNonRefTemporalLayer 2, layers 0 and 1 give
        // TRAIL_R and layer 2 gives TRAIL_N.
        h->nal_unit_type =
            iTemporalLayer == 0 || iTemporalLayer < pParam->iNonRefTemporalLayer ? kNalTrailR : kNalTrailN;
    }
    h->no_output_of_prior_pics_flag = 0;
    h->first_slice_segment_in_pic_flag = 1;
    h->slice_type = eSliceType;

    // A P slice names only list 0; list 1 decides the override for B slices.
    const int32_t n0 = aiNumRefIdx[0] > 0 ? aiNumRefIdx[0] : 1;
    // Counts of zero or less are taken as 1, so the minus1 fields stored below are never negative.
    const int32_t n1 = aiNumRefIdx[1] > 0 ? aiNumRefIdx[1] : 1;
    if (eSliceType == I_SLICE) {
        h->num_ref_idx_active_override_flag = 0;
    } else {
        // The override is signalled only when a count differs from the PPS default. With a default
        // l0 minus1 of 0 and n0 = 2, the flag becomes 1. A P slice never looks at list 1.
        h->num_ref_idx_active_override_flag =
            n0 != pps->num_ref_idx_l0_default_active_minus1 + 1 ||
            (eSliceType == B_SLICE && n1 != pps->num_ref_idx_l1_default_active_minus1 + 1);
    }
    h->num_ref_idx_l0_active_minus1 = static_cast<uint8_t>(n0 - 1);
    h->num_ref_idx_l1_active_minus1 = static_cast<uint8_t>(n1 - 1);

    // rpsIdx -1 selects an explicit set carried in the header and copied from pRps. When pRps is
    // null, the set already held in the record is the one sent.
    if (rpsIdx == -1) {
        if (pRps) *h->st_ref_pic_set = *pRps;
        // The derived deltas are in the record; the header sends them
        // explicitly rather than as a prediction.
        h->st_ref_pic_set->inter_ref_pic_set_prediction_flag = 0;
        h->short_term_ref_pic_set_sps_flag = 0;
    } else {
        h->short_term_ref_pic_set_sps_flag = 1;
    }
    // For -1 the stored index becomes 255. The writer reads the index only when
    // short_term_ref_pic_set_sps_flag is 1, and here that flag is 0.
    h->short_term_ref_pic_set_idx = static_cast<uint8_t>(rpsIdx);

    // The full POC is stored here; the writer masks it down to log2_max_pic_order_cnt_lsb bits.
    h->slice_pic_order_cnt_lsb = iPoc;
    // The delta is relative to the PPS initial QP: iQp 32 with init_qp_minus26 of 0 gives 6.
    h->slice_qp_delta = static_cast<int8_t>(pParam->iQp - pps->init_qp_minus26 - 26);

    // An override can be signalled only when the PPS enables it, so other slice types and other
    // PPSs take the else branch.
    if (pps->deblocking_filter_override_enabled_flag && eSliceType == I_SLICE) {
        // I pictures filter with zero offsets.
        h->deblocking_filter_override_flag = 1;
        h->slice_beta_offset = 0;
        h->slice_tc_offset = 0;
    } else {
        // Without an override the decoder uses the PPS values, so the
        // encoder's own filter must too.
        h->deblocking_filter_override_flag = 0;
        h->slice_beta_offset = static_cast<int8_t>(2 * pps->pps_beta_offset_div2);
        h->slice_tc_offset = static_cast<int8_t>(2 * pps->pps_tc_offset_div2);
        h->slice_deblocking_filter_disabled_flag =
            pps->deblocking_filter_control_present_flag ? pps->pps_deblocking_filter_disabled_flag : 0;
    }
    // This flag is always set to 1, but the writer emits it only when the PPS allows it and SAO or
    // deblocking is active.
    h->slice_loop_filter_across_slices_enabled_flag = 1;
    return 0;
}

// Gathers the per-picture inputs from the encoder state. Without a reference list, both counts are
// 0, which InitSliceHeaderForPic raises to 1. Without a GOP entry, the temporal layer is taken as
// 0.
int InitSliceHeader(slice_segment_header* pHeader, TEncParam* pParam, TInputPic* pInputPic, ShortTermRefPicSet* pRps,
                    int rpsIdx) {
    const int32_t noRefs[2] = {0, 0};
    const int32_t* numRefIdx = pParam->pRefPicList ? pParam->pRefPicList->aiNumRefIdx : noRefs;
    const int32_t layer = pInputPic->pPicInGop ? pInputPic->pPicInGop->iTemporalLayer : 0;
    return InitSliceHeaderForPic(pHeader, pParam, pInputPic->eSliceType, pInputPic->iPoc, layer, numRefIdx, pRps,
                                 rpsIdx);
}

uint32_t Write_slice_segment_header(const slice_segment_header* pHeader, const TEncParam* pParam,
                                    CBitStreamWriter* pWriter) {
    const slice_segment_header* h = pHeader;
    const PPS* pps = pParam->pPps;
    const SPS* sps = pParam->pSps;
    CBitStreamWriter* w = pWriter;
    if (!h->first_slice_segment_in_pic_flag || h->dependent_slice_segment_flag || h->slice_type == B_SLICE) {
        return H265_ERR_FAIL;
    }
    const bool isP = h->slice_type == P_SLICE;

    w->WriteFlag(h->first_slice_segment_in_pic_flag);
    // NAL unit types 16 to 23 are the IRAP range, and only those carry
    // no_output_of_prior_pics_flag.
    if (h->nal_unit_type >= 16 && h->nal_unit_type <= 23) w->WriteFlag(h->no_output_of_prior_pics_flag);
    w->WriteUe(static_cast<uint32_t>(h->slice_pic_parameter_set_id));
    for (int i = 0; i < pps->num_extra_slice_header_bits; ++i) w->WriteFlag(0);  // slice_reserved_flag
    w->WriteUe(static_cast<uint32_t>(h->slice_type));
    if (pps->output_flag_present_flag) w->WriteFlag(h->pic_output_flag);
    if (sps->separate_colour_plane_flag) w->WriteBits(h->colour_plane_id & 3u, 2);

    int numPicTotalCurr = 0;
    // IDR pictures carry no POC LSB, reference picture set or long-term data, so numPicTotalCurr
    // stays 0 for them.
    if (h->nal_unit_type != kNalIdrWRadl && h->nal_unit_type != kNalIdrNLp) {
        const uint32_t lsbBits = static_cast<uint32_t>(sps->log2_max_pic_order_cnt_lsb);
        // POC 300 with 8 LSB bits writes 44.
        w->WriteBits(static_cast<uint32_t>(h->slice_pic_order_cnt_lsb) & ((1u << lsbBits) - 1), lsbBits);
        w->WriteFlag(h->short_term_ref_pic_set_sps_flag);
        const ShortTermRefPicSet* set = nullptr;
        if (!h->short_term_ref_pic_set_sps_flag) {
            set = h->st_ref_pic_set;
            // The second argument tells the set writer whether SPS sets exist to predict from.
            if (Write_short_term_ref_pic_set(set, sps->num_short_term_ref_pic_sets > 0, true, w) != H265_OK) {
                return H265_ERR_FAIL;
            }
        } else {
            // The index must name an existing SPS set. With a single set no bits are written; with
            // 5 sets the index takes 3 bits.
            if (h->short_term_ref_pic_set_idx >= sps->num_short_term_ref_pic_sets) return H265_ERR_FAIL;
            if (sps->num_short_term_ref_pic_sets > 1) {
                w->WriteBits(h->short_term_ref_pic_set_idx, ceilLog2(sps->num_short_term_ref_pic_sets));
            }
            set = &sps->st_ref_pic_set[h->short_term_ref_pic_set_idx];
        }
        // numPicTotalCurr counts the short-term entries used by the current picture. It decides
        // below whether list modification syntax would be needed.
        for (int k = 0; k < set->num_negative_pics + set->num_positive_pics; ++k) {
            numPicTotalCurr += set->used_by_curr_pic[k] ? 1 : 0;
        }
        if (sps->long_term_ref_pics_present_flag) {
            // The combined long-term count is bounded before the per-entry arrays are indexed.
            if (h->num_long_term_sps + h->num_long_term_pics > kMaxLongTermRefsSlice) return H265_ERR_FAIL;
            if (sps->num_long_term_ref_pics_sps > 0) w->WriteUe(h->num_long_term_sps);
            w->WriteUe(h->num_long_term_pics);
            for (int i = 0; i < h->num_long_term_sps + h->num_long_term_pics; ++i) {
                if (i < h->num_long_term_sps) {
                    if (sps->num_long_term_ref_pics_sps > 1) {
                        w->WriteBits(h->lt_idx_sps[i], ceilLog2(sps->num_long_term_ref_pics_sps));
                    }
                } else {
                    const uint32_t lsbMask = (1u << sps->log2_max_pic_order_cnt_lsb) - 1;
                    w->WriteBits(static_cast<uint32_t>(h->poc_lsb_lt[i]) & lsbMask,
                                 static_cast<uint32_t>(sps->log2_max_pic_order_cnt_lsb));
                    w->WriteFlag(h->used_by_curr_pic_lt_flag[i]);
                }
                w->WriteFlag(h->delta_poc_msb_present_flag[i]);
                if (h->delta_poc_msb_present_flag[i])
                    w->WriteUeBig(static_cast<uint32_t>(h->delta_poc_msb_cycle_lt[i]));
                // An SPS candidate takes its used flag from the SPS table, and the modulo keeps
                // that index inside the table. An explicit entry uses the flag sent in the slice.
                const bool used = i < h->num_long_term_sps
                                      ? sps->used_by_curr_pic_lt_sps_flag[h->lt_idx_sps[i] % kMaxLongTermRefsSps]
                                      : h->used_by_curr_pic_lt_flag[i];
                numPicTotalCurr += used ? 1 : 0;
            }
        }
        if (sps->sps_temporal_mvp_enabled_flag) w->WriteFlag(h->slice_temporal_mvp_enabled_flag);
    }

    // Flags that are not written are inferred 0.
    const bool chromaPresent = sps->chroma_format_idc != 0 && !sps->separate_colour_plane_flag;
    // These effective SAO values gate slice_loop_filter_across_slices_enabled_flag below.
    const bool saoLuma = sps->sample_adaptive_offset_enabled_flag && h->slice_sao_luma_flag;
    const bool saoChroma = sps->sample_adaptive_offset_enabled_flag && chromaPresent && h->slice_sao_chroma_flag;
    if (sps->sample_adaptive_offset_enabled_flag) {
        w->WriteFlag(h->slice_sao_luma_flag);
        if (chromaPresent) w->WriteFlag(h->slice_sao_chroma_flag);
    }

    if (isP) {
        // The P path writes neither pred_weight_table nor ref_pic_lists_modification, so a PPS
        // that would require either one fails here.
        if (pps->weighted_pred_flag || (pps->lists_modification_present_flag && numPicTotalCurr > 1)) {
            return H265_ERR_FAIL;
        }
        w->WriteFlag(h->num_ref_idx_active_override_flag);
        if (h->num_ref_idx_active_override_flag) w->WriteUe(h->num_ref_idx_l0_active_minus1);
        if (pps->cabac_init_present_flag) w->WriteFlag(h->cabac_init_flag);
        if (h->slice_temporal_mvp_enabled_flag) {
            // collocated_ref_idx is sent only when list 0 holds more than one active entry, that
            // is, when its minus1 value is above 0.
            const int numL0 = h->num_ref_idx_active_override_flag ? h->num_ref_idx_l0_active_minus1
                                                                  : pps->num_ref_idx_l0_default_active_minus1;
            if (numL0 > 0) w->WriteUe(h->collocated_ref_idx);
        }
        // This is five_minus_max_num_merge_cand, so the default of 5 candidates writes 0.
        w->WriteUe(static_cast<uint32_t>(5 - h->max_num_merge_cand));
    }

    w->WriteSe(h->slice_qp_delta);
    if (pps->pps_slice_chroma_qp_offsets_present_flag) {
        w->WriteSe(h->slice_cb_qp_offset);
        w->WriteSe(h->slice_cr_qp_offset);
    }
    const bool override = pps->deblocking_filter_override_enabled_flag && h->deblocking_filter_override_flag;
    if (pps->deblocking_filter_override_enabled_flag) w->WriteFlag(h->deblocking_filter_override_flag);
    if (override) {
        w->WriteFlag(h->slice_deblocking_filter_disabled_flag);
        if (!h->slice_deblocking_filter_disabled_flag) {
            // Halves the doubled stored offsets, so a stored -6 is written as -3.
            w->WriteSe(h->slice_beta_offset >> 1);
            w->WriteSe(h->slice_tc_offset >> 1);
        }
    }
    // Written only when the PPS allows it and at least one in-loop filter is active for this
    // slice.
    if (pps->pps_loop_filter_across_slices_enabled_flag &&
        (saoLuma || saoChroma || !h->slice_deblocking_filter_disabled_flag)) {
        w->WriteFlag(h->slice_loop_filter_across_slices_enabled_flag);
    }

    if (pps->tiles_enabled_flag || pps->entropy_coding_sync_enabled_flag) {
        // Entry points are written only when tiles or WPP are enabled. The count, length and array
        // capacity are checked before any offset is written.
        if (h->num_entry_point_offsets < 0) return H265_ERR_FAIL;
        w->WriteUeBig(static_cast<uint32_t>(h->num_entry_point_offsets));
        if (h->num_entry_point_offsets > 0) {
            if (!h->entry_point_offset_minus1 || h->num_entry_point_offsets > h->iEntryPointCapacity ||
                h->offset_len_minus1 < 0 || h->offset_len_minus1 > 31) {
                return H265_ERR_FAIL;
            }
            w->WriteUe(static_cast<uint32_t>(h->offset_len_minus1));
            // An offset_len_minus1 of 31 gives 32 bits, where the mask is skipped because 1u << 32
            // is undefined.
            const uint32_t bits = static_cast<uint32_t>(h->offset_len_minus1) + 1;
            for (int32_t i = 0; i < h->num_entry_point_offsets; ++i) {
                const uint32_t v = static_cast<uint32_t>(h->entry_point_offset_minus1[i]);
                w->WriteBits(bits == 32 ? v : v & ((1u << bits) - 1), bits);
            }
        }
    }
    // slice_segment_header_extension_length is always 0, so no extension bytes follow.
    if (pps->slice_segment_header_extension_present_flag) w->WriteUe(0);  // no extension bytes
    w->WriteRbspTrailingBits();                                           // byte_alignment(): a one bit, then zeros
    return H265_OK;
}

}  // namespace h265_codec
