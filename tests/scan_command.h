// SPDX-License-Identifier: MIT
// scan_command.h - one command of kelvara-scan run over a session that is
// already awake, its output read back, for tests of the commands' output.
#pragma once

#include "command_table.h"
#include "run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kelvara_test {

struct Printed {
    bool discovered = false; // some ECU gave its supported PIDs
    kscan::Ecus ecus;
    int status = -1; // of the command, -1 when it did not run
    std::string text;
    std::vector<std::string> problems; // "ECU 0x10: ..." or the line's
};

inline Printed run_command(kscan::Session &session, const kscan::ScanOptions &opt) {
    Printed p;
    FILE *tmp = std::tmpfile();
    EXPECT_NE(tmp, nullptr);
    if (tmp == nullptr)
        return p;
    kscan::Sink out(fileno(tmp));
    kscan::Progress quiet(-1, false);
    kscan::Run run(session, opt, out, quiet, nullptr, true);
    run.ecus = kscan::discover(run.services);
    p.discovered = run.ecus.any_pids();
    if (p.discovered)
        p.status = kscan::find_command(opt.command)->run(run);
    p.ecus = run.ecus;
    for (const kscan::Ecu &e : run.ecus.list())
        for (const std::string &what : run.problems.ecu(e.address))
            p.problems.push_back("ECU " + kscan::hex_byte(e.address) + ": " + what);
    for (const std::string &what : run.problems.line())
        p.problems.push_back(what);
    std::rewind(tmp);
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, tmp)) > 0;)
        p.text.append(buf, n);
    std::fclose(tmp);
    return p;
}

} // namespace kelvara_test
