// SPDX-License-Identifier: MIT
// fuzz_edit_print - edit_print on any PID and any data bytes, in range or
// not: what it prints must be whole lines, each behind the prefix of those
// values, and lines of the PID's table rows in order (or the no-match line).
//
// Input: a mode byte, then PID, A, B, C, D in turn: bit i of the mode byte
// set takes the i-th value as 4 bytes (little-endian, any int), clear as one
// byte (0..255). Missing bytes are 0.
#include "invariants.h"
#include "pid.h"
#include "printed.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void broke(const int v[5], const std::string &out, const std::string &what) {
    std::fprintf(stderr, "fuzz_edit_print: edit_print(%d, %d, %d, %d, %d) %s; it printed:\n%s\n",
                 v[0], v[1], v[2], v[3], v[4], what.c_str(), out.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    size_t at = 0;
    auto next = [&]() -> uint32_t { return at < size ? data[at++] : 0; };
    uint32_t mode = next();
    int v[5];
    for (int i = 0; i < 5; i++) {
        uint32_t x = next();
        if (mode & (1u << i))
            x |= next() << 8 | next() << 16 | next() << 24;
        v[i] = static_cast<int>(x);
    }

    std::string out = fuzz::printed([&] { edit_print(v[0], v[1], v[2], v[3], v[4]); });
    if (out.empty())
        broke(v, out, "printed nothing");
    if (out.back() != '\n')
        broke(v, out, "ended inside a line");
    if (out.find('\0') != std::string::npos)
        broke(v, out, "printed a NUL byte");
    char prefix[64];
    int n = std::snprintf(prefix, sizeof prefix,
                          "0x%02x 0x%02x%02x%02x%02x: ", static_cast<unsigned>(v[0]),
                          static_cast<unsigned>(v[1]), static_cast<unsigned>(v[2]),
                          static_cast<unsigned>(v[3]), static_cast<unsigned>(v[4]));
    std::vector<std::string> texts;
    for (size_t start = 0; start < out.size();) {
        size_t nl = out.find('\n', start);
        std::string line = out.substr(start, nl - start);
        if (line.compare(0, static_cast<size_t>(n), prefix) != 0)
            broke(v, out, "printed a line without the prefix " + std::string(prefix));
        texts.push_back(line.substr(static_cast<size_t>(n)));
        start = nl + 1;
    }
    if (std::string p = kelvara_check::table_problem(v[0], texts); !p.empty())
        broke(v, out, "broke the table: " + p);
    return 0;
}
