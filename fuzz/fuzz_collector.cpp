// SPDX-License-Identifier: MIT
// fuzz_collector - kelvara-scan's collector of the answers to one request,
// with the multi-frame assembly after it, against any bytes from the line.
//
// Input: the framing (bit 0: KWP2000, else ISO 9141-2; bit 1: the session
// knows ECU 0x10 for frames without addresses), five bytes that make the
// request (its service, from 01 02 03 04 07 09; its PID; the frame length, 0
// or 5 to 11; which of ECUs 0x10, 0x18 and 0x28 are expected; the frames
// each sends, 0 to 5), then pairs of a control byte (bit 0: the line was
// silent for P1max before) and a byte heard.
//
// The collector's contract: every frame it hands out is one that came off
// the line whole, 48 6B <ECU> <data> <checksum> or one of KWP2000's header
// forms to the tester, with a checksum that holds,
// the request's service + 0x40 and, where the service repeats it, its PID,
// and the request's length where one is known; done() only once each
// expected ECU has sent its frames; what it keeps stays bounded. The code,
// VIN and numbered-message assembly never reads past a frame, and a VIN is
// either 17 characters or none with a reason.
#include "collector.h"
#include "trouble_codes.h"
#include "vehicle_info.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>

namespace {

// A broken rule names its line, then aborts for libFuzzer to keep the input.
void check(bool ok, int line, const char *rule) {
    if (ok)
        return;
    std::fprintf(stderr, "fuzz_collector.cpp:%d: %s\n", line, rule);
    std::abort();
}
#define CHECK(ok) check((ok), __LINE__, #ok)

bool contains(const std::vector<uint8_t> &hay, const std::vector<uint8_t> &needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

} // namespace

namespace {

kscan::Request request_of(const uint8_t *data) {
    static const uint8_t services[] = {0x01, 0x02, 0x03, 0x04, 0x07, 0x09};
    static const uint8_t ecus[] = {0x10, 0x18, 0x28};
    kscan::Request req;
    const uint8_t svc = services[data[0] % 6];
    req.msg = {svc};
    if (svc == 0x01 || svc == 0x02 || svc == 0x09)
        req.msg.push_back(data[1]);
    if (svc == 0x02)
        req.msg.push_back(0);
    req.data_len = data[2] % 8;
    for (int i = 0; i < 3; i++)
        if ((data[3] >> i) & 1)
            req.expect.insert(ecus[i]);
    req.frames_each = data[4] % 6;
    return req;
}

// The header forms a KWP2000 frame of `ecu` with `n` data bytes may have
// come in: addresses with the length in the format byte or after them, and
// without addresses (then the ECU is the one the session knows).
std::vector<std::vector<uint8_t>> kwp_headers(uint8_t ecu, size_t n, uint8_t known) {
    const auto len = static_cast<uint8_t>(n);
    std::vector<std::vector<uint8_t>> out = {{0x80, 0xF1, ecu, len}};
    if (n <= 63)
        out.push_back({static_cast<uint8_t>(0x80 | len), 0xF1, ecu});
    if (ecu == known) {
        out.push_back({0x00, len});
        if (n <= 63)
            out.push_back({len});
    }
    return out;
}

// Every frame handed out came off the line whole and answers the request.
void check_frames(const kscan::Request &req, const kscan::Answer &a,
                  const std::vector<uint8_t> &heard, bool kwp, uint8_t known) {
    CHECK(a.errors.size() <= heard.size() + 2);
    for (const kscan::EcuFrame &f : a.frames) {
        CHECK(!f.data.empty() && f.data.size() <= (kwp ? 255u : 7u));
        CHECK(f.data[0] == static_cast<uint8_t>(req.msg[0] + 0x40));
        if (req.msg.size() >= 2)
            CHECK(f.data.size() >= 2 && f.data[1] == req.msg[1]);
        if (req.data_len != 0)
            CHECK(f.data.size() == req.data_len);
        bool carried = false; // no frame that the line did not carry whole
        const std::vector<std::vector<uint8_t>> headers =
            kwp ? kwp_headers(f.ecu, f.data.size(), known)
                : std::vector<std::vector<uint8_t>>{{0x48, 0x6B, f.ecu}};
        for (std::vector<uint8_t> whole : headers) {
            whole.insert(whole.end(), f.data.begin(), f.data.end());
            whole.push_back(static_cast<uint8_t>(std::accumulate(whole.begin(), whole.end(), 0u)));
            carried = carried || contains(heard, whole);
        }
        CHECK(carried);
    }
}

// Each ECU once, and the assembly of its frames within them.
void check_assembly(const kscan::Answer &a) {
    std::vector<uint8_t> seen = a.ecus();
    std::sort(seen.begin(), seen.end());
    CHECK(std::adjacent_find(seen.begin(), seen.end()) == seen.end());
    for (uint8_t e : a.ecus()) {
        auto frames = a.of(e);
        CHECK(!frames.empty());
        (void)kscan::codes_of(frames);
        std::vector<uint8_t> joined;
        if (kscan::join_numbered(frames, 0, joined).empty())
            CHECK(joined.size() % 4 == 0 && !joined.empty());
        std::string vin;
        const std::string err = kscan::assemble_vin(frames, vin);
        CHECK(err.empty() ? vin.size() == 17 : vin.empty());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 6)
        return 0;
    const bool kwp = (data[0] & 1) != 0;
    const uint8_t known = (data[0] & 2) != 0 ? 0x10 : 0x00;
    const kscan::Request req = request_of(data + 1);
    kscan::Collector c(req, kwp ? kscan::Framing::Kwp2000 : kscan::Framing::Iso9141, known);
    std::vector<uint8_t> heard;
    for (size_t i = 6; i + 1 < size; i += 2) {
        c.byte(data[i + 1], (data[i] & 1) != 0);
        heard.push_back(data[i + 1]);
        if (c.done()) {
            for (uint8_t e : req.expect)
                CHECK(c.answer().of(e).size() >= req.frames_each);
            break;
        }
    }
    c.end();
    check_frames(req, c.answer(), heard, kwp, known);
    check_assembly(c.answer());
    return 0;
}
