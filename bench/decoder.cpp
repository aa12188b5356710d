// SPDX-License-Identifier: MIT
// decoder.cpp - kelvara-bench-decoder: what edit_print costs per printed line,
// against printf of the very same lines, both into /dev/null.
//
// The lines are those edit_print prints for every PID of the decode table
// with a few sets of data bytes; printf("%s") of the captured text is what
// printing them costs without the decoding, so the ratio of the two is the
// decoder's own price. Standard output is /dev/null for the whole process;
// Google Benchmark's report goes to standard error and to --benchmark_out.
#include "capture.h"
#include "pid.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Case {
    int pid, a, b, c, d;
};

std::vector<Case> g_cases;
std::vector<std::string> g_lines;
size_t g_bytes = 0;

// Every PID that the table knows, each with the same few data byte sets
// drawn from a fixed sequence, so that flag rows both print and stay quiet.
std::vector<Case> make_cases() {
    std::vector<Case> cases;
    uint32_t x = 12345;
    auto next = [&x] {
        x = x * 1103515245u + 12345u;
        return static_cast<int>((x >> 16) & 0xFF);
    };
    int last = -1;
    for (const pid_entry *e = pid_table; e->pid != 0; e++) {
        if (e->pid == last)
            continue;
        last = e->pid;
        for (int k = 0; k < 4; k++)
            cases.push_back({e->pid, next(), next(), next(), next()});
    }
    return cases;
}

// What edit_print prints for `cases`, line by line.
std::vector<std::string> capture_lines(const std::vector<Case> &cases) {
    const std::string text = kelvara_test::captured([&] {
        for (const Case &c : cases)
            edit_print(c.pid, c.a, c.b, c.c, c.d);
    });
    std::vector<std::string> lines;
    for (size_t p = 0; p < text.size();) {
        size_t q = text.find('\n', p);
        q = q == std::string::npos ? text.size() : q + 1;
        lines.push_back(text.substr(p, q - p));
        p = q;
    }
    return lines;
}

void BM_EditPrint(benchmark::State &state) {
    for (auto _ : state)
        for (const Case &c : g_cases)
            edit_print(c.pid, c.a, c.b, c.c, c.d);
    std::fflush(stdout);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(g_lines.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(g_bytes));
    state.counters["lines"] = static_cast<double>(g_lines.size());
}

void BM_Printf(benchmark::State &state) {
    for (auto _ : state)
        for (const std::string &l : g_lines)
            std::printf("%s", l.c_str());
    std::fflush(stdout);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(g_lines.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(g_bytes));
    state.counters["lines"] = static_cast<double>(g_lines.size());
}

BENCHMARK(BM_EditPrint);
BENCHMARK(BM_Printf);

} // namespace

int main(int argc, char **argv) {
    g_cases = make_cases();
    g_lines = capture_lines(g_cases);
    for (const std::string &l : g_lines)
        g_bytes += l.size();

    // the null stream both sides print into
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0) {
        std::perror("kelvara-bench-decoder: /dev/null");
        return 2;
    }
    close(null_fd);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;
    std::cerr << "kelvara-bench-decoder: " << g_cases.size() << " calls, " << g_lines.size()
              << " lines, " << g_bytes << " bytes per iteration\n";
    benchmark::ConsoleReporter console(benchmark::ConsoleReporter::OO_Tabular);
    console.SetOutputStream(&std::cerr);
    console.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&console);
    benchmark::Shutdown();
    return 0;
}
