// SPDX-License-Identifier: MIT
// printed.h - what a piece of the program prints, caught in memory: stdout
// is swapped for a memory stream for the call, so nothing reaches a file
// and a fuzzer keeps its speed.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

template <class Fn>
std::string printed(Fn &&fn) {
    char *buf = nullptr;
    size_t size = 0;
    std::FILE *mem = open_memstream(&buf, &size);
    if (mem == nullptr)
        std::abort();
    std::FILE *saved = stdout;
    stdout = mem;
    fn();
    stdout = saved;
    std::fclose(mem);
    std::string out(buf, size);
    std::free(buf);
    return out;
}

} // namespace fuzz
