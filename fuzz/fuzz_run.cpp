// SPDX-License-Identifier: MIT
// fuzz_run - the whole run, kelvara_main(), against a scripted adapter: the
// fuzzer's bytes are everything that comes from the line and the adapter
// library (statuses, the serial number, every byte read; see script.h), and
// every run is held to the invariants of a run (tests/invariants.h).
#include "invariants.h"
#include "main.h"
#include "printed.h"
#include "scripted_adapter.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    kelvara_check::Run run;
    scripted::begin(data, size);
    run.out = fuzz::printed([&] { run.status = kelvara_main(); });
    run.events = scripted::end();
    kelvara_check::Verdict v = kelvara_check::check(run);
    if (v.problems.empty())
        return 0;
    std::fprintf(stderr, "fuzz_run: exit status %d, output:\n%s\nbroke:\n", run.status,
                 run.out.c_str());
    for (const std::string &p : v.problems)
        std::fprintf(stderr, "  %s\n", p.c_str());
    std::abort();
}
