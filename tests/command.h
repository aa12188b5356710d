// SPDX-License-Identifier: MIT
// command.h - runs a shell command and collects everything it writes to
// standard output, for the tests that drive a program from outside.
#pragma once

#include <cstdio>
#include <string>

namespace kelvara_test {

struct CommandResult {
    std::string out; // its standard output, whole
    int status = -1; // as pclose() returns it (see WIFEXITED); -1: not run
};

// Runs `cmd` with /bin/sh, reads its standard output to the end and waits
// for it.
inline CommandResult run_command(const std::string &cmd) {
    CommandResult r;
    std::FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    r.status = pclose(p);
    return r;
}

} // namespace kelvara_test
