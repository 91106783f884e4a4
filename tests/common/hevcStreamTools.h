// Test tools for raw HEVC byte streams: NAL units framed with a start code and
// emulation prevention, temporary stream files, decoding with ffmpeg (in its
// strictest mode) and libde265, and the header fields that ffmpeg's
// trace_headers filter and libde265's header dump print.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace hevc_stream {

// (element, value) in stream order.
typedef std::vector<std::pair<std::string, int64_t>> FieldList;

// Appends `size` RBSP bytes with emulation prevention: after two zero bytes a
// byte 0..3 gets an 0x03 first.
inline void appendEscaped(std::vector<uint8_t>& out, const uint8_t* data, size_t size) {
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
        if (zeros >= 2 && data[i] <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(data[i]);
        zeros = data[i] == 0 ? zeros + 1 : 0;
    }
}

// Start code, two-byte NAL header (layer 0, TemporalId 0) and the escaped RBSP.
inline void appendNal(std::vector<uint8_t>& out, int type, const uint8_t* rbsp, size_t size) {
    const uint8_t head[6] = {0, 0, 0, 1, static_cast<uint8_t>(type << 1), 1};
    out.insert(out.end(), head, head + 6);
    appendEscaped(out, rbsp, size);
}

// Writes `stream` to a new file in /tmp; returns its path (the caller unlinks).
inline std::string writeTempStream(const std::vector<uint8_t>& stream) {
    char path[] = "/tmp/hevc_streamXXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
    close(fd);
    return path;
}

// The whole file; empty when it cannot be opened.
inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::vector<uint8_t> data;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return data;
    int c;
    while ((c = std::fgetc(f)) != EOF) data.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return data;
}

// Runs `cmd` with its error output folded into its output; returns both.
inline std::string runCapture(const std::string& cmd) {
    std::string log;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    char line[512];
    while (p && fgets(line, sizeof(line), p)) log += line;
    if (p) pclose(p);
    return log;
}

// Runs `cmd` (its messages go to log) and reads the file it wrote.
inline std::vector<uint8_t> runAndRead(const std::string& cmd, const std::string& outPath, std::string& log) {
    log += runCapture(cmd);
    return readBytes(outPath);
}

// The YUV 4:2:0 pictures of both decoders and what each printed.
struct DecodedStreams {
    std::vector<uint8_t> ffmpeg, libde265;
    std::string ffmpegLog, libde265Log;
};

// Decodes `stream` with ffmpeg (-xerror -err_detect explode, so any fault
// stops it) and with libde265; `ffmpegOptions` and `libde265Options` are
// inserted before the input (e.g. thread options, ending with a space).
inline DecodedStreams decodeWithBoth(const std::vector<uint8_t>& stream, const std::string& ffmpegOptions = "",
                                     const std::string& libde265Options = "") {
    const std::string in = writeTempStream(stream);
    const std::string outFf = in + ".ff.yuv", outDe = in + ".de.yuv";
    DecodedStreams d;
    d.ffmpeg = runAndRead("ffmpeg -nostdin -v error -xerror -err_detect explode " + ffmpegOptions + "-f hevc -i " + in +
                              " -f rawvideo -pix_fmt yuv420p -y " + outFf,
                          outFf, d.ffmpegLog);
    d.libde265 = runAndRead("libde265-dec265 -q " + libde265Options + "-o " + outDe + " " + in, outDe, d.libde265Log);
    unlink(in.c_str());
    unlink(outFf.c_str());
    unlink(outDe.c_str());
    return d;
}

// ffmpeg's header tracer: (element, value) in stream order, one list per NAL
// unit (a unit starts at its forbidden_zero_bit); the whole output goes to
// log.  `copyInitialNonKey` passes pictures before the first key picture on
// to the tracer as well.
inline std::vector<FieldList> traceHeaders(const std::vector<uint8_t>& stream, std::string& log,
                                           bool copyInitialNonKey = false) {
    const std::string path = writeTempStream(stream);
    const std::string cmd = "ffmpeg -nostdin -hide_banner -v info -f hevc -i " + path + " -c copy " +
                            (copyInitialNonKey ? "-copyinkf " : "") + "-bsf:v trace_headers -f null - 2>&1";
    std::vector<FieldList> units;
    FILE* p = popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr);
    char line[1024];
    while (p && fgets(line, sizeof(line), p)) {
        log += line;
        const char* tag = std::strstr(line, "[trace_headers @ ");
        if (!tag) continue;
        std::istringstream in(std::strchr(tag, ']') + 2);
        int bitPos;
        std::string name, bits, eq;
        int64_t value;
        if (!(in >> bitPos >> name >> bits >> eq >> value) || eq != "=") continue;
        if (name == "forbidden_zero_bit") units.emplace_back();
        if (!units.empty()) units.back().emplace_back(name, value);
    }
    if (p) pclose(p);
    unlink(path.c_str());
    return units;
}

// Every expected element must appear, in order, with its value (elements the
// tracer shows beyond these, such as reserved bits, are passed over).
inline void expectFields(const FieldList& parsed, const FieldList& expected, const char* unit) {
    size_t at = 0;
    for (const auto& e : expected) {
        while (at < parsed.size() && parsed[at].first != e.first) ++at;
        ASSERT_LT(at, parsed.size()) << unit << ": " << e.first << " missing or out of order";
        EXPECT_EQ(parsed[at].second, e.second) << unit << ": " << e.first;
        ++at;
    }
}

// libde265's header dump: "INFO: name : value" lines, in order.
inline std::vector<std::pair<std::string, std::string>> dumpHeaders(const std::vector<uint8_t>& stream,
                                                                    std::string& log) {
    const std::string path = writeTempStream(stream);
    const std::string cmd = "libde265-dec265 -q -d " + path + " 2>&1";
    std::vector<std::pair<std::string, std::string>> fields;
    FILE* p = popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr);
    char line[1024];
    auto trim = [](const std::string& t) {
        const size_t a = t.find_first_not_of(" \n"), b = t.find_last_not_of(" \n");
        return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
    };
    while (p && fgets(line, sizeof(line), p)) {
        log += line;
        const std::string text(line);
        if (text.compare(0, 6, "INFO: ") != 0) continue;
        const size_t colon = text.find(':', 6);
        if (colon == std::string::npos) continue;
        fields.emplace_back(trim(text.substr(6, colon - 6)), trim(text.substr(colon + 1)));
    }
    if (p) pclose(p);
    unlink(path.c_str());
    return fields;
}

// Every expected (name, value) pair of a libde265 header dump must appear, in
// order, with its value; `log` is libde265's whole output, shown when a name
// is missing.
inline void expectDumpFields(const std::vector<std::pair<std::string, std::string>>& dump,
                             const std::vector<std::pair<std::string, std::string>>& expected,
                             const std::string& log) {
    size_t at = 0;
    for (const auto& e : expected) {
        while (at < dump.size() && dump[at].first != e.first) ++at;
        ASSERT_LT(at, dump.size()) << e.first << " missing or out of order\n" << log;
        EXPECT_EQ(dump[at].second, e.second) << e.first;
        ++at;
    }
}

}  // namespace hevc_stream
