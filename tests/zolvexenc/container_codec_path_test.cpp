// The writer's level-0 path (the own encoder behind VCodec) driven with a
// recording stand-in codec: the commands and frame selectors of each
// picture, the coded bytes arriving through the output callback, pictures
// the codec rejects or leaves empty, and counting past the buffer's end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "H265Enc2.h"
#include "containerTestSupport.h"
#include "zolvexEnc.h"
#include "zolvexEncWriter.h"

using namespace zvx_test;

namespace {

struct CodecScript {
    std::vector<std::string> log;   // one entry per command or coded picture
    std::vector<int> sizes;         // bytes emitted by the n-th DoCodec (default 50)
    int rejectCall = -1;            // DoCodec call that fails
    int silentCall = -1;            // DoCodec call that emits nothing
    int calls = 0;
};

// Records what the writer asks and answers DoCodec through the callback
// with a recognisable payload: a start code, then the call number.
class RecordingCodec : public VCodec {
public:
    explicit RecordingCodec(CodecScript* s) : m_s(s) {}
    int Init(tagEncParam) override { return 1; }
    int UnInit() override { return 1; }
    int GetVersion(int* v) override { *v = 11; return 1; }
    int SetCodecCallBack(void* context, ICodecCallback cb) override {
        m_context = context;
        m_cb = cb;
        return 1;
    }
    int GetAbility(tagAbilityParam**) override { return 0; }
    int DoCodec(uint8_t* data, int length, int frameIndex, int) override {
        const int call = m_s->calls++;
        m_s->log.push_back("code len=" + std::to_string(length) + " index=" +
                           std::to_string(frameIndex) + " first=" + std::to_string(data[0] != 0));
        if (call == m_s->rejectCall) return 0;
        if (call == m_s->silentCall) return 1;
        const int n = call < int(m_s->sizes.size()) ? m_s->sizes[size_t(call)] : 50;
        std::vector<uint8_t> out(static_cast<size_t>(n), static_cast<uint8_t>(call));
        out[0] = out[1] = out[2] = 0;
        out[3] = 1;
        m_cb.pfnDone(m_context, out.data(), n, frameIndex, 30.0f);
        return 1;
    }
    int CallMethod(int command, uint8_t* value, int*) override {
        const int v = value ? *reinterpret_cast<int*>(value) : -1;
        switch (command) {
            case CODEC_CMD_FRAME_TYPE: m_s->log.push_back("type " + std::to_string(v)); break;
            case CODEC_CMD_MIN_QP: m_s->log.push_back("minqp " + std::to_string(v)); break;
            case CODEC_CMD_MAX_QP: m_s->log.push_back("maxqp " + std::to_string(v)); break;
            case CODEC_CMD_ALPHA_MODE: m_s->log.push_back("alphamode"); break;
            case CODEC_CMD_ALPHA_REF: m_s->log.push_back("alpharef"); break;
            default: m_s->log.push_back("command " + std::to_string(command)); return 0;
        }
        return 1;
    }

private:
    CodecScript* m_s;
    void* m_context = nullptr;
    ICodecCallback m_cb{nullptr, 0};
};

}  // namespace

// Swaps the writer's x265 adapter for a stand-in own-encoder codec.
struct zolvexEncTestAccess {
    static void useOwnCodec(zolvexEnc& w, VCodec* codec) {
        w.m_pX265Enc->close();
        delete w.m_pX265Enc;
        w.m_pX265Enc = nullptr;
        w.m_iCodecType = 0;
        w.m_pCodec = codec;
        codec->SetCodecCallBack(&w, ICodecCallback{&zolvexEnc::fCodecDoneCallback, 0});
    }
};

namespace {

struct Written {
    std::vector<uint64_t> results;
    std::vector<uint8_t> buffer;
};

// Writes a container with the stand-in codec. Colour pictures have a
// non-zero first luma byte, alpha pictures (alpha 0 in the corner) zero.
Written writeWithCodec(const WriteRequest& s, CodecScript* script) {
    Written out;
    out.buffer.assign(size_t(s.capacity) + 64, 0xC3);
    const bool anim = s.mode == IMAGE_MODE_ANIM || s.mode == IMAGE_MODE_ANIM_ALPHA;
    _ZolvexEncInitParam p{};
    p.iWidth = s.width;
    p.iHeight = s.height;
    p.iLevel = 1;
    p.fScale = 1.0f;
    p.iFrameCount = s.frames;
    p.pOutBuf = out.buffer.data();
    p.iOutBufSize = s.capacity;
    p.iLayers = s.layers;
    p.eImageMode = s.mode;
    zolvexEnc* w = zolvexEncCreate(&p);
    EXPECT_NE(w, nullptr);
    if (!w) return out;
    zolvexEncTestAccess::useOwnCodec(*w, new RecordingCodec(script));
    std::vector<int> qps = s.qps;
    for (int i = 0; i < (anim ? s.frames : 1); ++i) {
        std::vector<uint8_t> px(size_t(s.width) * s.height * bytesPerPixel(s.format), 200);
        if (bytesPerPixel(s.format) == 4)
            for (size_t k = 3; k < px.size(); k += 4) px[k] = k == 3 ? 0 : 255;
        _ZolvexInFrame f{px.data(), s.format, 4};
        out.results.push_back(zolvexEncodeImage(w, &f, qps.data(), i));
    }
    zolvexEncDestroy(w);
    return out;
}

std::vector<std::string> picture(int type, int qp, bool alphaMode, int index, bool colour) {
    std::vector<std::string> v = {"type " + std::to_string(type), "minqp " + std::to_string(qp),
                                  "maxqp " + std::to_string(qp)};
    if (alphaMode) v.push_back("alphamode");
    v.push_back("code len=" + std::to_string(32 * 16 * 3 / 2) + " index=" + std::to_string(index) +
                " first=" + std::to_string(colour));
    return v;
}

std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> v;
    for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

WriteRequest base(enumImageMode mode, tagRawDataFormat format, int layers, int frames) {
    WriteRequest s;
    s.width = 32;
    s.height = 16;
    s.mode = mode;
    s.format = format;
    s.layers = layers;
    s.frames = frames;
    s.qps = {30, 26, 22};
    return s;
}

TEST(OwnCodecPath, CommandsPerPicture) {
    struct Case {
        const char* name;
        WriteRequest request;
        std::vector<std::string> log;
    } cases[] = {
        {"three layers", base(IMAGE_MODE_OPAQUE, RAW_FORMAT_RGB, 3, 1),
         concat({picture(0, 30, false, 0, true), picture(1, 26, false, 1, true),
                 picture(1, 22, false, 2, true)})},
        {"still with alpha", base(IMAGE_MODE_ALPHA, RAW_FORMAT_RGBA, 1, 1),
         concat({picture(0, 30, false, 0, true), picture(0, 30, true, 1, false)})},
        {"two layers with alpha", base(IMAGE_MODE_ALPHA, RAW_FORMAT_RGBA, 2, 1),
         concat({picture(0, 30, false, 0, true), picture(1, 26, false, 1, true),
                 picture(0, 30, true, 2, false), picture(1, 26, true, 3, false)})},
        // Animations use qps[0] as it is, and one sequence: only frame 0's
        // colour picture is first; the alpha structure starts before the
        // first alpha picture.
        {"animation with alpha", base(IMAGE_MODE_ANIM_ALPHA, RAW_FORMAT_RGBA, 1, 2),
         concat({picture(0, 30, false, 0, true), {"alpharef"}, picture(1, 30, false, 0, false),
                 picture(1, 30, false, 1, true), picture(1, 30, false, 1, false)})},
        {"animation", base(IMAGE_MODE_ANIM, RAW_FORMAT_RGB, 1, 2),
         concat({picture(0, 30, false, 0, true), picture(1, 30, false, 1, true)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodecScript script;
        script.sizes = {60, 70, 80, 90};
        Written out = writeWithCodec(c.request, &script);
        EXPECT_EQ(script.log, c.log);
        for (uint64_t r : out.results) EXPECT_EQ(ZolvexResultStatus(r), 0u);
        // The emitted bytes land behind their headers.
        const bool anim = c.request.mode == IMAGE_MODE_ANIM || c.request.mode == IMAGE_MODE_ANIM_ALPHA;
        size_t total = 0;
        for (uint64_t r : out.results) total += anim ? ZolvexResultCount(r) : 0;
        if (!anim) total = ZolvexResultCount(out.results.back());
        Walk w = walk(std::vector<uint8_t>(out.buffer.begin(), out.buffer.begin() + total));
        ASSERT_EQ(w.error, "");
        std::vector<uint32_t> lengths;
        for (const Block& b : w.blocks) lengths.push_back(b.payloadLength);
        std::vector<uint32_t> expect;
        if (c.request.mode == IMAGE_MODE_ALPHA) {
            for (int i = 0; i < c.request.layers; ++i) expect.push_back(uint32_t(script.sizes[size_t(i)]));
            uint32_t sum = 0;
            for (int i = 0; i < c.request.layers; ++i) sum += uint32_t(script.sizes[size_t(c.request.layers + i)]);
            expect.push_back(sum);
        } else {
            for (int i = 0; i < script.calls; ++i) expect.push_back(uint32_t(script.sizes[size_t(i)]));
        }
        EXPECT_EQ(lengths, expect);
    }
}

// A rejected colour layer ends the colour layers; the alpha pictures are
// still coded and the end marker written; the call reports status 2.
TEST(OwnCodecPath, RejectedPictureFailsTheCall) {
    CodecScript script;
    script.rejectCall = 1;
    Written out = writeWithCodec(base(IMAGE_MODE_ALPHA, RAW_FORMAT_RGBA, 3, 1), &script);
    ASSERT_EQ(out.results.size(), 1u);
    EXPECT_EQ(ZolvexResultStatus(out.results[0]), 2u);
    EXPECT_EQ(script.calls, 2 + 3) << "two colour attempts, three alpha pictures";
}

// A picture that produced no bytes gets a header of length 0, not the
// previous picture's length.
TEST(OwnCodecPath, EmptyPictureGetsAnEmptyBlock) {
    CodecScript script;
    script.sizes = {60, 70, 80};
    script.silentCall = 1;
    Written out = writeWithCodec(base(IMAGE_MODE_OPAQUE, RAW_FORMAT_RGB, 3, 1), &script);
    ASSERT_EQ(ZolvexResultStatus(out.results[0]), 0u);
    const size_t total = ZolvexResultCount(out.results[0]);
    const std::vector<uint8_t> bytes(out.buffer.begin(), out.buffer.begin() + total);
    // Walk by hand: a zero-length payload is legal in the layout.
    ASSERT_EQ(total, 21u + 3 * 7 + 60 + 0 + 80 + 2);
    EXPECT_EQ(le(&bytes[21 + 3], 4), 60u);
    EXPECT_EQ(le(&bytes[21 + 7 + 60 + 3], 4), 0u);
    EXPECT_EQ(le(&bytes[21 + 14 + 60 + 3], 4), 80u);
}

// Bytes from the callback that do not fit are counted, never written.
TEST(OwnCodecPath, CallbackCountsPastTheBuffer) {
    const int full = 21 + 3 * 7 + 3 * 50 + 2;
    for (int capacity : {full - 1, full - 2, 21 + 7 + 49, 21 + 7 + 50, 21 + 3, 21, 0}) {
        SCOPED_TRACE(capacity);
        CodecScript script;
        WriteRequest s = base(IMAGE_MODE_OPAQUE, RAW_FORMAT_RGB, 3, 1);
        s.capacity = capacity;
        Written out = writeWithCodec(s, &script);
        EXPECT_EQ(out.results[0], ZolvexMakeResult(1, uint32_t(full)));
        for (size_t i = size_t(capacity); i < out.buffer.size(); ++i)
            ASSERT_EQ(out.buffer[i], 0xC3) << "wrote past the buffer at " << i;
    }
    CodecScript script;
    WriteRequest s = base(IMAGE_MODE_OPAQUE, RAW_FORMAT_RGB, 3, 1);
    s.capacity = full;
    Written out = writeWithCodec(s, &script);
    EXPECT_EQ(out.results[0], ZolvexMakeResult(0, uint32_t(full)));
}

}  // namespace
