// SPDX-License-Identifier: MIT
// collected.h - the collector fed as the line would feed it, for the tests of
// both framings: groups of bytes, each after a P1max silence, then the end.
#pragma once

#include "collector.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kelvara_test {

struct Collected {
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> frames;
    std::vector<kscan::AnswerError> errors;
    std::vector<kscan::Refusal> refusals;
    bool given_up = false;
};

inline Collected collect(const kscan::Request &req, const std::vector<std::vector<uint8_t>> &groups,
                         kscan::Framing framing = kscan::Framing::Iso9141, uint8_t known = 0x00) {
    kscan::Collector c(req, framing, known);
    for (const auto &g : groups)
        for (size_t i = 0; i < g.size(); i++)
            c.byte(g[i], i == 0);
    c.end();
    Collected out;
    for (const auto &f : c.answer().frames)
        out.frames.emplace_back(f.ecu, f.data);
    out.errors = c.answer().errors;
    out.refusals = c.answer().refusals;
    out.given_up = c.given_up();
    return out;
}

} // namespace kelvara_test
