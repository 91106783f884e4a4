// Helpers of the tests that check coded containers with outside tools: a
// scratch directory, running commands, the test-side container reader
// (tests/tools/zvx_reader.py), decoding with ffmpeg and libde265, and the
// slice headers as ffmpeg's trace_headers bitstream filter prints them.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace hevc_tools {

// The source tree: SOURCE_DIR from CTest, else this file's location.
inline std::string sourceDir() {
    if (const char* s = std::getenv("SOURCE_DIR")) return s;
    std::string f = __FILE__;  // .../tests/zolvexenc/hevcToolSupport.h
    for (int i = 0; i < 3; ++i) f = f.substr(0, f.find_last_of('/'));
    return f;
}

inline std::string readerScript() { return sourceDir() + "/tests/tools/zvx_reader.py"; }

// A scratch directory removed with everything in it.
class ScratchDir {
public:
    ScratchDir() {
        const char* t = std::getenv("TMPDIR");
        std::string tmpl = std::string(t && *t ? t : "/tmp") + "/zvxtest.XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data())) m_path = buf.data();
    }
    ~ScratchDir() {
        if (!m_path.empty()) std::system(("rm -rf '" + m_path + "'").c_str());
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    bool ok() const { return !m_path.empty(); }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(f);
}

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline std::string readText(const std::string& path) {
    std::vector<uint8_t> b = readFile(path);
    return std::string(b.begin(), b.end());
}

// Runs a shell command; returns its exit status.
inline int run(const std::string& cmd) {
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Extracts the HEVC payloads of a container file into one stream.
inline bool extractStream(const std::string& zvx, const std::string& hevc) {
    return run("python3 '" + readerScript() + "' extract '" + zvx + "' '" + hevc + "'") == 0;
}

// Decodes with ffmpeg in its strictest mode; `errors` receives anything it
// printed (it prints nothing on a clean stream).
inline bool decodeFfmpeg(const std::string& hevc, const std::string& yuv, std::string* errors) {
    const std::string err = yuv + ".err";
    int rc = run("ffmpeg -nostdin -v error -xerror -err_detect explode -f hevc -i '" + hevc +
                 "' -f rawvideo -pix_fmt yuv420p -y '" + yuv + "' 2> '" + err + "'");
    *errors = readText(err);
    return rc == 0;
}

inline bool decodeLibde265(const std::string& hevc, const std::string& yuv, std::string* log) {
    const std::string out = yuv + ".log";
    int rc = run("libde265-dec265 -q -o '" + yuv + "' '" + hevc + "' > '" + out + "' 2>&1");
    *log = readText(out);
    return rc == 0;
}

// Width and height of the stream as ffprobe reports them.
inline bool probeSize(const std::string& hevc, int* w, int* h) {
    const std::string out = hevc + ".probe";
    if (run("ffprobe -v error -f hevc -select_streams v:0 -show_entries stream=width,height "
            "-of csv=p=0 '" + hevc + "' > '" + out + "'") != 0)
        return false;
    return std::sscanf(readText(out).c_str(), "%d,%d", w, h) == 2;
}

// ---- Slice headers from trace_headers ----

struct SliceHeader {
    int nalType = -1;
    int sliceType = -1;           // 0 B, 1 P, 2 I
    int pocLsb = 0;               // 0 for IDR pictures (not sent)
    int sliceQpDelta = 0;
    int numNegative = 0, numPositive = 0;
    std::vector<int> deltaPocS0;  // cumulative: -1, -2, ...
    std::vector<int> usedS0;
    bool rpsFromSps = false;
};

struct StreamTrace {
    int initQpMinus26 = 0;
    int maxDecPicBufferingMinus1 = -1;
    std::vector<SliceHeader> slices;
};

// Runs trace_headers over a raw HEVC stream and collects the fields above.
inline bool traceHeaders(const std::string& hevc, StreamTrace* trace) {
    const std::string out = hevc + ".trace";
    if (run("ffmpeg -nostdin -hide_banner -f hevc -i '" + hevc +
            "' -c:v copy -bsf:v trace_headers -f null - > '" + out + "' 2>&1") != 0)
        return false;
    std::istringstream in(readText(out));
    std::string line;
    SliceHeader* cur = nullptr;
    while (std::getline(in, line)) {
        if (line.find("Slice Segment Header") != std::string::npos) {
            trace->slices.emplace_back();
            cur = &trace->slices.back();
            continue;
        }
        // "[trace_headers @ 0x..] <pos> <name> <bits> = <value>"
        const size_t eq = line.rfind(" = ");
        if (eq == std::string::npos) continue;
        std::istringstream fields(line.substr(line.find(']') + 1));
        std::string pos, name;
        fields >> pos >> name;
        const int value = std::atoi(line.c_str() + eq + 3);
        if (name == "nal_unit_type") {
            if (value >= 32) cur = nullptr;  // a parameter set follows
            else if (cur) cur->nalType = value;
        } else if (name == "init_qp_minus26") {
            trace->initQpMinus26 = value;
        } else if (name.rfind("sps_max_dec_pic_buffering_minus1", 0) == 0) {
            trace->maxDecPicBufferingMinus1 = value;
        } else if (cur) {
            if (name == "slice_type") cur->sliceType = value;
            else if (name == "slice_pic_order_cnt_lsb") cur->pocLsb = value;
            else if (name == "slice_qp_delta") cur->sliceQpDelta = value;
            else if (name == "short_term_ref_pic_set_sps_flag") cur->rpsFromSps = value != 0;
            else if (name == "num_negative_pics") cur->numNegative = value;
            else if (name == "num_positive_pics") cur->numPositive = value;
            else if (name.rfind("delta_poc_s0_minus1", 0) == 0) {
                const int prev = cur->deltaPocS0.empty() ? 0 : cur->deltaPocS0.back();
                cur->deltaPocS0.push_back(prev - (value + 1));
            } else if (name.rfind("used_by_curr_pic_s0_flag", 0) == 0) {
                cur->usedS0.push_back(value);
            }
        }
    }
    return !trace->slices.empty();
}

}  // namespace hevc_tools
