// Test support for the whole encoder: configurations, synthetic pictures,
// coding a sequence through the object interface with a reconstruction dump,
// and decoding the stream with ffmpeg and libde265.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ZU265EncDef.h"
#include "hevcEncode.h"

namespace enc_test {

using namespace h265_codec;

inline ZU265EncConfig publicConfig(ZU265EncAppType type, int w, int h, int qp, int threads = 1) {
    ZU265EncConfig c;
    memset(&c, 0, sizeof(c));
    c.eAppType = type;
    c.iWidth = w;
    c.iHeight = h;
    c.dFrameRate = 8.0;
    c.iBitRate = 512;
    c.iGopSize = 16;
    c.iThreadNum = threads;
    c.iMinQp = qp;
    c.iMaxQp = qp;
    return c;
}

inline TEncConfigExt extConfig(ZU265EncAppType type, int w, int h, int qp, int threads = 1) {
    TEncConfigExt e;
    memset(&e, 0, sizeof(e));
    static_cast<ZU265EncConfig&>(e) = publicConfig(type, w, h, qp, threads);
    FillDefaultCfgs(&e, type);
    e.iBaseQp = qp;
    return e;
}

// A 4:2:0 picture with tightly packed planes (chroma (w+1)/2 wide).
struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> y, u, v;
    ZU265YUV yuv{};
    Picture(int width, int height) : w(width), h(height) {
        const int wc = (w + 1) / 2, hc = (h + 1) / 2;
        y.assign(static_cast<size_t>(w) * h, 0);
        u.assign(static_cast<size_t>(wc) * hc, 128);
        v.assign(static_cast<size_t>(wc) * hc, 128);
        yuv.iWidth = w;
        yuv.iHeight = h;
        yuv.pY = y.data();
        yuv.pU = u.data();
        yuv.pV = v.data();
        yuv.iStrideY = w;
        yuv.iStrideU = wc;
        yuv.iStrideV = wc;
    }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
};

// Gradients, a moving square and some noise, so that prediction, residual
// and motion all have something to do; `t` moves the content.
inline void fillPicture(Picture& p, int t, uint32_t seed = 1) {
    uint32_t s = seed * 2654435761u + static_cast<uint32_t>(t);
    auto rnd = [&s]() { return (s = s * 1664525u + 1013904223u) >> 24; };
    for (int yy = 0; yy < p.h; ++yy)
        for (int xx = 0; xx < p.w; ++xx) {
            int v = (xx * 3 + yy * 2 + t * 4) & 255;
            const int sx = (p.w / 4 + 3 * t) % (p.w > 1 ? p.w : 1);
            if (xx >= sx && xx < sx + p.w / 3 && yy >= p.h / 4 && yy < p.h / 4 + p.h / 3) v = 230 - ((xx ^ yy) & 31);
            v += static_cast<int>(rnd() & 15) - 8;
            p.y[static_cast<size_t>(yy) * p.w + xx] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    const int wc = (p.w + 1) / 2, hc = (p.h + 1) / 2;
    for (int yy = 0; yy < hc; ++yy)
        for (int xx = 0; xx < wc; ++xx) {
            p.u[static_cast<size_t>(yy) * wc + xx] = static_cast<uint8_t>(96 + ((xx * 2 + t) & 63));
            p.v[static_cast<size_t>(yy) * wc + xx] = static_cast<uint8_t>(160 - ((yy * 2 + t) & 63));
        }
}

class TempDir {
public:
    TempDir() {
        char buf[] = "/tmp/zvx_encXXXXXX";
        if (mkdtemp(buf)) m_path = buf;
    }
    ~TempDir() {
        if (!m_path.empty()) std::system(("rm -rf '" + m_path + "'").c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    bool ok() const { return !m_path.empty(); }

private:
    std::string m_path;
};

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

inline int run(const std::string& cmd) {
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline void appendNals(std::vector<uint8_t>& stream, const ZU265Nal* nals, int count) {
    for (int i = 0; i < count; ++i) stream.insert(stream.end(), nals[i].pPayload, nals[i].pPayload + nals[i].iSize);
}

// The two decoders' pictures of one stream, and what ffmpeg printed.
struct Decoded {
    std::vector<uint8_t> ffmpeg, libde265;
    std::string ffmpegErrors;
    bool ok = false;
};

inline Decoded decodeBoth(const TempDir& dir, const std::vector<uint8_t>& stream) {
    Decoded d;
    const std::string in = dir.file("s.hevc"), a = dir.file("ff.yuv"), b = dir.file("de.yuv");
    if (!writeFile(in, stream)) return d;
    const int rcA = run("ffmpeg -nostdin -v error -xerror -err_detect explode -f hevc -i '" + in +
                        "' -f rawvideo -pix_fmt yuv420p -y '" + a + "' 2> '" + a + ".err'");
    const int rcB = run("libde265-dec265 -q -o '" + b + "' '" + in + "' > '" + b + ".log' 2>&1");
    const std::vector<uint8_t> err = readFile(a + ".err");
    d.ffmpegErrors.assign(err.begin(), err.end());
    d.ffmpeg = readFile(a);
    d.libde265 = readFile(b);
    d.ok = rcA == 0 && rcB == 0;
    return d;
}

// Index of the first differing byte as "picture p, plane, x, y", or "" when
// equal; sizes are compared first.
inline std::string firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int w, int h) {
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    const size_t wc = static_cast<size_t>((w + 1) / 2), hc = static_cast<size_t>((h + 1) / 2);
    const size_t frame = static_cast<size_t>(w) * h + 2 * wc * hc;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        const size_t pic = i / frame, off = i % frame;
        std::string where;
        if (off < static_cast<size_t>(w) * h)
            where = "Y " + std::to_string(off % w) + "," + std::to_string(off / w);
        else
            where = "C " + std::to_string((off - w * h) % wc) + "," + std::to_string(((off - w * h) / wc) % hc);
        return "picture " + std::to_string(pic) + " " + where + ": " + std::to_string(a[i]) + " vs " +
               std::to_string(b[i]);
    }
    return "";
}

// One encoder coding a sequence through the object interface with a
// reconstruction dump, collecting the stream: the parameter sets go in
// before every key picture and whenever a test asks (after a
// reconfiguration).  check() decodes the stream with both decoders.
class StreamSession {
public:
    explicit StreamSession(TEncConfigExt cfg) : m_w(cfg.iWidth), m_h(cfg.iHeight) {
        m_reconPath = m_dir.file("rec.yuv");
        cfg.bReconDump = 1;
        cfg.pReconPath = m_reconPath.c_str();
        m_enc = static_cast<CHevcEncode*>(createHevcEncoder(&cfg));
    }
    ~StreamSession() { close(); }
    StreamSession(const StreamSession&) = delete;
    StreamSession& operator=(const StreamSession&) = delete;

    CHevcEncode* enc() const { return m_enc; }
    bool ok() const { return m_dir.ok() && m_enc; }
    const std::vector<uint8_t>& stream() const { return m_stream; }

    // The VPS, SPS and PPS; only the PPS with ppsOnly.
    void headers(bool ppsOnly = false) {
        ZU265Nal* hdr = nullptr;
        int n = 0;
        EXPECT_GT(m_enc->encodeHeaders(&hdr, &n), 0);
        EXPECT_EQ(n, 3);
        if (ppsOnly)
            appendNals(m_stream, hdr + 2, 1);
        else
            appendNals(m_stream, hdr, n);
    }

    // Codes pic as `type` (parameter sets first for a key picture); the
    // result of encodeFrame.  A dropped picture (1) adds nothing.
    int code(Picture& pic, EmFrameType type, ZU265Picture* outDesc = nullptr) {
        if (type == FRAME_TYPE_KEY) headers();
        ZU265Picture in, out;
        memset(&in, 0, sizeof(in));
        memset(&out, 0, sizeof(out));
        in.iFrameType = type;
        in.pYuv = &pic.yuv;
        ZU265Nal* nals = nullptr;
        int n = 0;
        const int r = m_enc->encodeFrame(&nals, &n, &in, &out);
        if (r > 1) {
            EXPECT_EQ(n, 1);
            appendNals(m_stream, nals, n);
            m_coded++;
            m_sizes.push_back(r);
        }
        if (outDesc) *outDesc = out;
        return r;
    }
    int coded() const { return m_coded; }
    // Slice sizes of the coded pictures, in coding order.
    const std::vector<int>& sizes() const { return m_sizes; }

    // Closes the encoder (flushing the dump) and returns the dump.
    std::vector<uint8_t> reconstruction() {
        close();
        return readFile(m_reconPath);
    }

    // Both decoders agree with each other and with the reconstruction; the
    // decoded pictures are returned for further checks.
    Decoded check(const std::string& what) {
        const std::vector<uint8_t> recon = reconstruction();
        const Decoded d = decodeBoth(m_dir, m_stream);
        EXPECT_TRUE(d.ok) << what;
        EXPECT_EQ(d.ffmpegErrors, "") << what;
        const int vw = (m_w + 1) & ~1, vh = (m_h + 1) & ~1;
        EXPECT_EQ(firstDifference(d.ffmpeg, d.libde265, vw, vh), "") << what << ": ffmpeg vs libde265";
        EXPECT_EQ(firstDifference(d.ffmpeg, recon, vw, vh), "") << what << ": ffmpeg vs reconstruction";
        EXPECT_EQ(recon.size(), static_cast<size_t>(vw) * vh * 3 / 2 * static_cast<size_t>(m_coded)) << what;
        return d;
    }

private:
    void close() {
        if (m_enc) destroyHevcEncoder(m_enc);
        m_enc = nullptr;
    }

    TempDir m_dir;
    std::string m_reconPath;
    int m_w, m_h;
    CHevcEncode* m_enc = nullptr;
    std::vector<uint8_t> m_stream;
    int m_coded = 0;
    std::vector<int> m_sizes;
};

}  // namespace enc_test
