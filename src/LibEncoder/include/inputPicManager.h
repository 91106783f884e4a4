// Input picture manager: copies each caller picture into the encoder's own
// buffer and decides what it becomes (POC, slice type, temporal layer, QP
// offset, key picture, kept for reference).  Pictures are coded in input
// order as I or P pictures: nothing is delayed or looked ahead.
//
// Frame types (EmFrameType) map to:
//   0 KEY    layer 0, I      1 P_T0  layer 0, P      2 P_T1  layer 1 (0 under APP_TYPE_REENCODE), P
//   3 P_T2   layer 2, P      4 P_T1B layer 1, P      QP offset 0 for all.
// A key picture (frame type 0, a picture that asks for one with iSliceType
// 1, or the first picture after onKeyFrameRequest) restarts the POC at 0
// and is coded as an I picture on layer 0.
#pragma once

#include <cstdint>

#include "ZU265EncDef.h"
#include "encParam.h"
#include "gopStructure.h"
#include "picBuffer.h"
#include "sliceType.h"

namespace h265_codec {

struct TInputPic {
    YUV* pYuv;             // the encoder's copy: coded size (multiple of 8), no border
    int32_t iFrameType;    // EmFrameType of the input picture
    int32_t iUserValue;    // returned unchanged with the output picture
    TPicInGop* pPicInGop;  // GOP entry describing the picture
    int32_t iUserData;     // carried into the slice NAL record
    SLICE_TYPE eSliceType; // I_SLICE or P_SLICE
    int32_t iPoc;          // since the last key picture
    int32_t iQpOffset;     // of the frame type (always 0)
    bool8 bIsIntra;
    bool8 bIsRef;          // kept for reference
};

// Requested slice type (index) to SLICE_TYPE; 255 keeps the default.
extern const int32_t g_input_slice_type_cvt[7];

class CInputPicManageP {
public:
    // Stores both; counters and flags cleared, no picture record yet.
    CInputPicManageP(TEncParam* param, GopStructure* gop);
    virtual ~CInputPicManageP();

    CInputPicManageP(const CInputPicManageP&) = delete;
    CInputPicManageP& operator=(const CInputPicManageP&) = delete;

    // Makes the picture record and its iPicWidth x iPicHeight buffer
    // (alignment 32, no border).  0; 0x80000001 without parameters or GOP
    // structure; 0x80000003 when the record or buffer cannot be allocated.
    virtual uint32_t init();
    // The same after storing the parameters and GOP structure to work for.
    uint32_t init(TEncParam* param, GopStructure* gop);
    // Releases the picture record and its buffer.
    virtual void uninit();
    // The next picture becomes a key picture.
    virtual void onKeyFrameRequest();
    // Pictures are never delayed: always 0.
    virtual int getDelayedFrames();
    // Takes the next caller picture: copies it, decides its kind, advances
    // the counters and writes the picture's POC, slice type and anchor POCs
    // into the parameters.  Null (nothing changed) for a null picture, a
    // frame type outside 0..4, a picture without planes, or one larger than
    // the coded size or with strides shorter than its rows; the pipeline
    // then fails with 0x80000001.
    virtual TInputPic* onNewInputPic(const ZU265Picture* pic);
    // g_input_slice_type_cvt of the picture's requested slice type, or def
    // when the table keeps the default or the request is out of its range.
    virtual SLICE_TYPE decideSliceType(const ZU265Picture* pic, SLICE_TYPE def);

    // Copies src (W x H) into dst (coded size Wd x Hd, W <= Wd, H <= Hd),
    // records W and H as dst's valid size and replicates the last column
    // and row into the rest of the coded area, chroma included.  A source
    // with no chroma sample (W or H of 1) gives neutral chroma (128).
    // 0x80000001 (nothing copied) when the source does not fit, see
    // onNewInputPic.
    static uint32_t CopyZU265YUV2YUV(YUV* dst, const ZU265YUV* src);

    TEncParam* pParam;
    GopStructure* pGop;
    int32_t iPocCounter;  // POC of the next picture
    int32_t iPeriodPos;   // position within the key period
    bool8 bKeyRequest;
    TInputPic* pCurPic;

private:
    TInputPic* createInputPic(TEncParam* param);
    void destroyInputPic();
    void initCurPic(const ZU265Picture* pic);
    void updateForNextPic();
    void prepareForEncodeOneFrame();
};

}  // namespace h265_codec
