// SPDX-License-Identifier: MIT
// kelvara_sim.cpp - kelvara-sim: the program run against the virtual vehicle.
#include "cable.h"
#include "face.h"
#include "main.h"
#include "options.h"
#include "stdout_check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#ifndef KELVARA_VERSION
#define KELVARA_VERSION "unknown"
#endif

namespace {

void cannot_write(const std::string &path, int err) {
    std::fprintf(stderr, "kelvara-sim: cannot write '%s': %s\n", path.c_str(), std::strerror(err));
}

// Opened before the run, so that a bad path fails before two seconds of
// wake-up, not after.
bool open_output(const std::string &path, int &fd) {
    if (path.empty())
        return true;
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        cannot_write(path, errno);
    return fd >= 0;
}

// All of `text`, then closed (where a file system may still fail it).
bool write_output(int fd, const std::string &path, const std::string &text) {
    if (fd < 0)
        return true;
    int err = 0;
    for (size_t done = 0; done < text.size() && err == 0;) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n == 0 || errno != EINTR)
            err = n == 0 ? EIO : errno;
    }
    if (close(fd) != 0 && err == 0)
        err = errno;
    if (err != 0)
        cannot_write(path, err);
    return err == 0;
}

} // namespace

int main(int argc, char **argv) {
    watch_stdout();
    SimOptions opt;
    std::string err = parse_sim_options(argc, argv, opt);
    if (!err.empty()) {
        std::fprintf(stderr, "kelvara-sim: %s\n", err.c_str());
        return 2;
    }
    if (opt.help) {
        std::fputs(sim_usage().c_str(), stdout);
        return finish_stdout("kelvara-sim", 0);
    }
    if (opt.version) {
        std::printf("kelvara-sim %s\n", KELVARA_VERSION);
        return finish_stdout("kelvara-sim", 0);
    }
    int trace = -1, vcd = -1;
    if (!open_output(opt.trace_file, trace) || !open_output(opt.vcd_file, vcd))
        return 2;

    kelvara::CableSpec spec;
    spec.vehicle = opt.config.vehicle;
    kelvara::Cable cable;
    if (std::string cerr = kelvara::open_cable(spec, opt.config, cable); !cerr.empty()) {
        std::fprintf(stderr, "kelvara-sim: %s\n", cerr.c_str());
        return 2;
    }
    kelvara::use_adapter(cable.adapter.get());
    // as the program's own entry point does: each line as it happens
    setvbuf(stdout, nullptr, _IOLBF, 0);
    int status = kelvara_main();
    kelvara::use_adapter(nullptr);
    if (!write_output(trace, opt.trace_file, vv::trace_text(cable.sim->trace())))
        status = 1;
    if (!write_output(vcd, opt.vcd_file, cable.sim->vcd()))
        status = 1;
    return finish_stdout("kelvara-sim", status);
}
