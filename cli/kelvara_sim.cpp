// SPDX-License-Identifier: MIT
// kelvara_sim.cpp - kelvara-sim: the program run against the virtual vehicle.
#include "cable.h"
#include "face.h"
#include "main.h"
#include "options.h"
#include "stdout_check.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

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

// The identity of a regular file, by path (stat) or descriptor (fstat); none
// for what does not exist or is no regular file (/dev/null may well be both
// outputs).
std::optional<std::pair<dev_t, ino_t>> regular_file(const std::string &path, int fd = -1) {
    struct stat sb;
    if ((fd >= 0 ? fstat(fd, &sb) : stat(path.c_str(), &sb)) != 0 || !S_ISREG(sb.st_mode))
        return std::nullopt;
    return std::make_pair(sb.st_dev, sb.st_ino);
}

struct Named {
    std::string what; // "--trace 'x'"
    std::optional<std::pair<dev_t, ino_t>> id;
};

// "" or what is the same file as what: writing one would interleave with, or
// overwrite, the other.
std::string same_file(const std::vector<Named> &files) {
    for (size_t i = 0; i < files.size(); i++)
        for (size_t j = i + 1; j < files.size(); j++)
            if (files[i].id && files[i].id == files[j].id)
                return files[j].what + " is the same file as " + files[i].what;
    return "";
}

// INT, TERM and HUP end a run with a trace or a VCD at the next adapter call
// (each returns within 200 ms): the outputs are written up to that moment,
// then the process ends of the signal.
volatile sig_atomic_t ending_signal = 0;

void on_ending_signal(int sig) {
    if (ending_signal == 0)
        ending_signal = sig;
}

const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP};

void catch_ending_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_ending_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : ending_signals) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) // nohup stays
            sigaction(sig, &sa, nullptr);
    }
}

// The simulated adapter, with a look at the signals after each call.
class Watched final : public kelvara::Adapter {
  public:
    Watched(kelvara::Adapter &inner, std::function<void(int)> on_signal)
        : inner_(inner), on_signal_(std::move(on_signal)) {}
    FT_STATUS list_devices(PVOID a1, PVOID a2, DWORD flags) override {
        return seen(inner_.list_devices(a1, a2, flags));
    }
    FT_STATUS open(int index, FT_HANDLE *h) override { return seen(inner_.open(index, h)); }
    FT_STATUS set_baud_rate(FT_HANDLE h, ULONG baud) override {
        return seen(inner_.set_baud_rate(h, baud));
    }
    FT_STATUS set_data_characteristics(FT_HANDLE h, UCHAR bits, UCHAR stop, UCHAR parity) override {
        return seen(inner_.set_data_characteristics(h, bits, stop, parity));
    }
    FT_STATUS set_flow_control(FT_HANDLE h, USHORT flow, UCHAR xon, UCHAR xoff) override {
        return seen(inner_.set_flow_control(h, flow, xon, xoff));
    }
    FT_STATUS set_timeouts(FT_HANDLE h, ULONG read_ms, ULONG write_ms) override {
        return seen(inner_.set_timeouts(h, read_ms, write_ms));
    }
    FT_STATUS set_break_on(FT_HANDLE h) override { return seen(inner_.set_break_on(h)); }
    FT_STATUS set_break_off(FT_HANDLE h) override { return seen(inner_.set_break_off(h)); }
    FT_STATUS read(FT_HANDLE h, PVOID buf, DWORD n, DWORD *got) override {
        return seen(inner_.read(h, buf, n, got));
    }
    FT_STATUS write(FT_HANDLE h, PVOID buf, DWORD n, DWORD *written) override {
        return seen(inner_.write(h, buf, n, written));
    }
    FT_STATUS close(FT_HANDLE h) override { return seen(inner_.close(h)); }
    void sleep_us(DWORD us) override {
        inner_.sleep_us(us);
        seen(FT_OK);
    }
    int64_t now_ns() override { return inner_.now_ns(); }

  private:
    FT_STATUS seen(FT_STATUS st) {
        if (int sig = ending_signal; sig != 0)
            on_signal_(sig);
        return st;
    }
    kelvara::Adapter &inner_;
    std::function<void(int)> on_signal_;
};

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
    // Before anything is opened, let alone truncated: files that exist.
    std::vector<Named> files = {{"standard output", regular_file("", STDOUT_FILENO)}};
    if (!opt.vehicle_file.empty())
        files.push_back(
            {"the vehicle file '" + opt.vehicle_file + "'", regular_file(opt.vehicle_file)});
    const std::string trace_what = "--trace '" + opt.trace_file + "'";
    const std::string vcd_what = "--vcd '" + opt.vcd_file + "'";
    if (!opt.trace_file.empty())
        files.push_back({trace_what, regular_file(opt.trace_file)});
    if (!opt.vcd_file.empty())
        files.push_back({vcd_what, regular_file(opt.vcd_file)});
    if (std::string clash = same_file(files); !clash.empty()) {
        std::fprintf(stderr, "kelvara-sim: %s\n", clash.c_str());
        return 2;
    }
    const bool trace_new = !opt.trace_file.empty() && access(opt.trace_file.c_str(), F_OK) != 0;
    int trace = -1, vcd = -1;
    if (!open_output(opt.trace_file, trace) || !open_output(opt.vcd_file, vcd))
        return 2;
    // Two new paths to one file (x and ./x) only show once both are open.
    if (trace >= 0 && vcd >= 0 && regular_file("", trace) &&
        regular_file("", trace) == regular_file("", vcd)) {
        std::fprintf(stderr, "kelvara-sim: %s is the same file as %s\n", vcd_what.c_str(),
                     trace_what.c_str());
        if (trace_new)
            unlink(opt.trace_file.c_str());
        return 2;
    }

    // the world keeps the trace and the line's history only for these files
    opt.config.record_trace = trace >= 0;
    opt.config.record_line = vcd >= 0;
    kelvara::CableSpec spec;
    spec.vehicle = opt.config.vehicle;
    kelvara::Cable cable;
    if (std::string cerr = kelvara::open_cable(spec, opt.config, cable); !cerr.empty()) {
        std::fprintf(stderr, "kelvara-sim: %s\n", cerr.c_str());
        return 2;
    }
    // what happened up to now, for a run that a signal ends
    auto written_so_far = [&](int sig) {
        std::vector<vv::TraceEntry> upto;
        for (const vv::TraceEntry &e : cable.sim->trace())
            if (e.t <= cable.sim->now())
                upto.push_back(e);
        write_output(trace, opt.trace_file, vv::trace_text(upto));
        write_output(vcd, opt.vcd_file, cable.sim->vcd());
        std::fflush(stdout);
        signal(sig, SIG_DFL);
        raise(sig);
        _exit(128 + sig); // should the signal be blocked
    };
    Watched watched(*cable.adapter, written_so_far);
    if (trace >= 0 || vcd >= 0)
        catch_ending_signals();
    kelvara::use_adapter(&watched);
    // as the program's own entry point does: each line as it happens
    setvbuf(stdout, nullptr, _IOLBF, 0);
    int status = kelvara_main();
    kelvara::use_adapter(nullptr);
    if (ending_signal != 0)
        written_so_far(ending_signal);
    if (!write_output(trace, opt.trace_file, vv::trace_text(cable.sim->trace())))
        status = 1;
    if (!write_output(vcd, opt.vcd_file, cable.sim->vcd()))
        status = 1;
    return finish_stdout("kelvara-sim", status);
}
