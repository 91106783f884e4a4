// C entry points of the container writer.
#include "zolvexEnc.h"

#include <new>

#include "zolvexEncWriter.h"

// A failed Create deletes the writer, so callers get either a started writer or null.
zolvexEnc* zolvexEncCreate(_ZolvexEncInitParam* param) {
    zolvexEnc* writer = new (std::nothrow) zolvexEnc();
    if (!writer) return nullptr;
    if (writer->Create(param) != 0) {
        delete writer;
        return nullptr;
    }
    return writer;
}

int zolvexWriteAdditionalInfo(zolvexEnc* writer, uint8_t*, int, const uint8_t* data, int length,
                              int tag) {
    // Here the writer's own buffer is used; outBuf and capacity are ignored.
    if (!writer) return 2;
    return writer->ZolvexWriteUserInfo(data, length, tag);
}

uint64_t zolvexEncodeImage(zolvexEnc* writer, _ZolvexInFrame* frame, int* qps, int frameIndex) {
    if (!writer || !frame || !frame->pImage) return ZolvexMakeResult(ZOLVEX_STATUS_ERROR, 0);
    return writer->DoEncode(frame->pImage, frame->eFormat, qps, frameIndex, frame->iDelay);
}

void zolvexEncDestroy(zolvexEnc* writer) {
    if (!writer) return;
    // Close runs while the writer is still intact, before delete.
    writer->Close();
    delete writer;
}
