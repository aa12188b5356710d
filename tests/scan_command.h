// SPDX-License-Identifier: MIT
// scan_command.h - one command of kelvara-scan run over a session that is
// already awake, its output read back, for tests of the commands' output.
#pragma once

#include "commands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kelvara_test {

struct Printed {
    std::string discover_error; // "" when the ECUs were found
    kscan::Ecus ecus;
    int status = -1; // of the command, -1 when it did not run
    std::string text;
    std::vector<std::string> problems;
};

inline Printed run_command(kscan::Session &session, const kscan::ScanOptions &opt) {
    Printed p;
    FILE *tmp = std::tmpfile();
    EXPECT_NE(tmp, nullptr);
    if (tmp == nullptr)
        return p;
    kscan::Sink out(fileno(tmp));
    kscan::Run run{session, opt, out, nullptr, {}, true};
    p.discover_error = kscan::discover(run, p.ecus);
    if (p.discover_error.empty())
        p.status = kscan::run_command(run, p.ecus);
    p.problems = run.problems;
    std::rewind(tmp);
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, tmp)) > 0;)
        p.text.append(buf, n);
    std::fclose(tmp);
    return p;
}

} // namespace kelvara_test
