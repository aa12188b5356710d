// SPDX-License-Identifier: MIT
// The serial-port backend over pseudo-terminals and a fake sysfs tree: the
// listing, the port's settings, the read contract, the break released when
// the process ends, the statuses of failures, and whole runs of the program
// against the virtual vehicle's ECU behind a pty.
#include "adapter.h"
#include "cable.h"
#include "capture.h"
#include "face.h"
#include "golden.h"
#include "kline.h"
#include "main.h"
#include "pty_ecu.h"
#include "tty/ioctl_spy.h"
#include "tty_adapter.h"

#include <gtest/gtest.h>

#include <asm/termbits.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <memory>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kelvara_test;
namespace fs = std::filesystem;

namespace {

constexpr DWORD kListFlags = FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER;

// The backend's object as kelvara has it, but pointed at a test's stand-in
// for /sys/class/tty and /dev: the global functions serve it while it is set.
std::unique_ptr<kelvara::TtyAdapter> g_tty;

void use_ports(const char *class_tty, const char *dev) {
    kelvara::use_adapter(nullptr);
    g_tty.reset();
    if (class_tty == nullptr)
        return;
    g_tty = std::make_unique<kelvara::TtyAdapter>(kelvara::TtyAdapter::Places{class_tty, dev, ""});
    kelvara::use_adapter(g_tty.get());
}

FT_HANDLE open_port() {
    return g_tty ? g_tty->handle() : nullptr;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A stand-in for /sys/class/tty and /dev in a temporary directory, laid out
// as the kernel lays them out: class/tty/ttyUSBn/device is the usb-serial
// port, whose parent is the USB interface, whose parent is the USB device
// with idVendor and serial.
class FakeTree {
  public:
    FakeTree() {
        std::string tmpl = (fs::temp_directory_path() / "kelvara-tty-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr)
            throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
        root_ = tmpl;
        // readable by an unprivileged child too
        chmod(root_.c_str(), 0755);
        fs::create_directories(class_dir());
        fs::create_directories(dev_dir());
    }
    ~FakeTree() {
        use_ports(nullptr, nullptr);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    FakeTree(const FakeTree &) = delete;
    FakeTree &operator=(const FakeTree &) = delete;

    std::string class_dir() const { return root_ + "/class/tty"; }
    std::string dev_dir() const { return root_ + "/dev"; }

    // Port ttyUSB<n> of a USB device of `vendor`, with `serial` unless null;
    // its device node links to `node` unless that is empty.
    void add_port(int n, const std::string &vendor, const char *serial,
                  const std::string &node = "") {
        std::string name = "ttyUSB" + std::to_string(n);
        fs::path usb = fs::path(root_) / "devices" / ("1-" + std::to_string(n));
        fs::path port = usb / ("1-" + std::to_string(n) + ":1.0") / name;
        fs::create_directories(port);
        std::ofstream(usb / "idVendor") << vendor << "\n";
        if (serial != nullptr)
            std::ofstream(usb / "serial") << serial << "\n";
        fs::create_directories(class_dir() + "/" + name);
        fs::create_directory_symlink(port, class_dir() + "/" + name + "/device");
        if (!node.empty())
            fs::create_symlink(node, dev_dir() + "/" + name);
    }
    // A tty that is no USB serial port at all.
    void add_other(const std::string &name) { fs::create_directories(class_dir() + "/" + name); }

    void use() const { use_ports(class_dir().c_str(), dev_dir().c_str()); }

  private:
    std::string root_;
};

// Every test leaves the backend as it found it: no port open, real paths.
class TtyTest : public ::testing::Test {
  protected:
    void TearDown() override {
        if (FT_HANDLE h = open_port())
            FT_Close(h);
        use_ports(nullptr, nullptr);
    }

    // Opens the pty as adapter 0 and sets it up as the program does.
    FT_HANDLE open_as_adapter(const Pty &pty) {
        tree_.add_port(0, "0403", "VKL00033", pty.slave());
        tree_.use();
        FT_HANDLE h = nullptr;
        EXPECT_EQ(FT_Open(0, &h), FT_OK);
        EXPECT_EQ(FT_SetBaudRate(h, 10400), FT_OK);
        EXPECT_EQ(FT_SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE), FT_OK);
        EXPECT_EQ(FT_SetFlowControl(h, FT_FLOW_NONE, 0, 0), FT_OK);
        EXPECT_EQ(FT_SetTimeouts(h, P2_MAX, P2_MAX), FT_OK);
        return h;
    }

    FakeTree tree_;
};

void write_all(int fd, const std::vector<uint8_t> &bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// What the master has received within `ms`, up to `want` bytes.
std::vector<uint8_t> read_master(int fd, size_t want, int ms = 1000) {
    std::vector<uint8_t> got;
    auto t0 = std::chrono::steady_clock::now();
    while (got.size() < want && ms_since(t0) < ms) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        uint8_t buf[512];
        ssize_t n = read(fd, buf, std::min(sizeof buf, want - got.size()));
        if (n <= 0)
            break;
        got.insert(got.end(), buf, buf + n);
    }
    return got;
}

struct ReadResult {
    FT_STATUS rc;
    std::vector<uint8_t> bytes;
    double ms;
};

ReadResult timed_read(FT_HANDLE h, DWORD n) {
    std::vector<uint8_t> buf(n);
    DWORD got = 12345;
    auto t0 = std::chrono::steady_clock::now();
    FT_STATUS rc = FT_Read(h, buf.data(), n, &got);
    double ms = ms_since(t0);
    buf.resize(std::min<DWORD>(got, n));
    return {rc, buf, ms};
}

// Writes `bytes` to `fd`, one every `gap_ms`, from another thread; the time
// of the last write goes to *last, if given.
std::thread trickle(int fd, const std::vector<uint8_t> &bytes, int first_ms, int gap_ms,
                    std::chrono::steady_clock::time_point *last = nullptr) {
    return std::thread([=] {
        sleep_ms(first_ms);
        for (size_t i = 0; i < bytes.size(); i++) {
            if (i > 0)
                sleep_ms(gap_ms);
            ssize_t w = write(fd, &bytes[i], 1);
            (void)w;
            if (last != nullptr)
                *last = std::chrono::steady_clock::now();
        }
    });
}

} // namespace

// --- listing --------------------------------------------------------------

using TtyListing = TtyTest;

TEST_F(TtyListing, FtdiPortsInNumericOrderWithTheirSerials) {
    struct Port {
        int n;
        const char *vendor;
        const char *serial;
    };
    struct Case {
        const char *name;
        std::vector<Port> ports;
        std::vector<std::string> serials; // by index
    };
    const std::string long_serial(70, 'S');
    const Case cases[] = {
        {"no adapter", {}, {}},
        {"one adapter", {{0, "0403", "A50285BI"}}, {"A50285BI"}},
        // neither the order made nor its reverse nor that of the names
        {"ttyUSB10 after ttyUSB2",
         {{2, "0403", "SECOND"}, {10, "0403", "THIRD"}, {1, "0403", "FIRST"}},
         {"FIRST", "SECOND", "THIRD"}},
        {"a chip without a serial", {{1, "0403", nullptr}}, {""}},
        {"another maker's port skipped", {{0, "067b", "PL2303"}, {3, "0403", "FTDI"}}, {"FTDI"}},
        {"a serial past the buffer is cut",
         {{0, "0403", long_serial.c_str()}},
         {long_serial.substr(0, 63)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeTree tree;
        for (const Port &p : c.ports)
            tree.add_port(p.n, p.vendor, p.serial);
        tree.add_other("ttyS0");
        tree.use();
        for (size_t i = 0; i <= c.serials.size(); i++) {
            SCOPED_TRACE("index " + std::to_string(i));
            char buf[80];
            std::memset(buf, 0x5A, sizeof buf);
            FT_STATUS rc = FT_ListDevices(reinterpret_cast<PVOID>(i), buf, kListFlags);
            if (i == c.serials.size()) {
                EXPECT_EQ(rc, FT_DEVICE_NOT_FOUND);
                continue;
            }
            ASSERT_EQ(rc, FT_OK);
            EXPECT_EQ(std::string(buf), c.serials[i]);
            // nothing past the 64 bytes the program hands over
            EXPECT_EQ(std::string(buf + 64, 16), std::string(16, '\x5A'));
        }
    }
}

TEST_F(TtyListing, OpenTakesThePortOfTheSameIndex) {
    Pty usb2, usb10;
    ASSERT_TRUE(usb2.ok() && usb10.ok());
    tree_.add_port(10, "0403", "B", usb10.slave());
    tree_.add_port(2, "0403", "A", usb2.slave());
    tree_.use();
    const Pty *want[] = {&usb2, &usb10};
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE("index " + std::to_string(i));
        FT_HANDLE h = nullptr;
        ASSERT_EQ(FT_Open(i, &h), FT_OK);
        uint8_t b = static_cast<uint8_t>(0x40 + i);
        DWORD n = 0;
        EXPECT_EQ(FT_Write(h, &b, 1, &n), FT_OK);
        EXPECT_EQ(read_master(want[i]->master(), 1), std::vector<uint8_t>{b});
        EXPECT_EQ(FT_Close(h), FT_OK);
    }
    FT_HANDLE h = nullptr;
    EXPECT_EQ(FT_Open(2, &h), FT_DEVICE_NOT_FOUND);
}

// --- the port's settings --------------------------------------------------

using TtyConfig = TtyTest;

TEST_F(TtyConfig, PortIsExclusiveRaw8N1At10400WithoutFlowControl) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    // Start from the opposite of every setting. Termios requests on a
    // master act on its slave. (A pty forces CS8 without parity by itself.)
    termios2 t{};
    ASSERT_EQ(ioctl(pty.master(), TCGETS2, &t), 0);
    t.c_cflag = (t.c_cflag & ~static_cast<tcflag_t>(CBAUD)) | B300 | CSTOPB | CRTSCTS;
    t.c_iflag |= IXON | IXOFF | ICRNL | INLCR | BRKINT | ISTRIP;
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    ASSERT_EQ(ioctl(pty.master(), TCSETS2, &t), 0);

    FT_HANDLE h = open_as_adapter(pty);
    ASSERT_EQ(ioctl(pty.master(), TCGETS2, &t), 0);
    EXPECT_EQ(t.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
    EXPECT_EQ(t.c_ospeed, 10400u);
    EXPECT_EQ(t.c_ispeed, 10400u);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (CSTOPB | PARENB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | BRKINT | IGNBRK | ISTRIP),
              0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);

    // Every byte value passes unchanged both ways.
    std::vector<uint8_t> all(256);
    for (size_t i = 0; i < all.size(); i++)
        all[i] = static_cast<uint8_t>(i);
    DWORD n = 0;
    EXPECT_EQ(FT_Write(h, all.data(), 256, &n), FT_OK);
    EXPECT_EQ(read_master(pty.master(), 256), all);
    write_all(pty.master(), all);
    ReadResult r = timed_read(h, 256);
    EXPECT_EQ(r.rc, FT_OK);
    EXPECT_EQ(r.bytes, all);

    // No other program gets the port: the kernel refuses a second open, or,
    // for root, shows the port as exclusive.
    int other = open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (other < 0) {
        EXPECT_EQ(errno, EBUSY);
    } else {
        int excl = 0;
        EXPECT_EQ(ioctl(other, TIOCGEXCL, &excl), 0);
        EXPECT_EQ(excl, 1);
        close(other);
    }
    FT_HANDLE again = nullptr;
    EXPECT_EQ(FT_Open(0, &again), FT_DEVICE_NOT_OPENED);
}

// --- the read contract ----------------------------------------------------

using TtyRead = TtyTest;

TEST_F(TtyRead, ReturnsAsSoonAsTheCountHasArrived) {
    struct Case {
        const char *name;
        int first_ms, gap_ms; // first_ms -1: all queued before the call
    };
    const Case cases[] = {
        {"all queued before the call", -1, 0},
        {"one byte every 5 ms", 2, 5},
    };
    Pty pty;
    ASSERT_TRUE(pty.ok());
    FT_HANDLE h = open_as_adapter(pty);
    // Only the count can end these reads early, however late a loaded
    // machine runs the writer.
    ASSERT_EQ(FT_SetTimeouts(h, 1000, 1000), FT_OK);
    const std::vector<uint8_t> bytes = {0x48, 0x6B, 0x10, 0x41};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto last = std::chrono::steady_clock::now();
        std::thread writer;
        if (c.first_ms < 0)
            write_all(pty.master(), bytes);
        else
            writer = trickle(pty.master(), bytes, c.first_ms, c.gap_ms, &last);
        ReadResult r = timed_read(h, 4);
        auto end = std::chrono::steady_clock::now();
        if (writer.joinable())
            writer.join();
        EXPECT_EQ(r.rc, FT_OK);
        EXPECT_EQ(r.bytes, bytes);
        double after_last = std::chrono::duration<double, std::milli>(end - last).count();
        EXPECT_LT(after_last, 30) << "the read went on after its last byte";
    }
}

TEST_F(TtyRead, PartialDataReturnsWhenTheTimeOutRunsOut) {
    struct Case {
        const char *name;
        std::vector<uint8_t> queued, late; // late: 25 ms into the read
    };
    const Case cases[] = {
        {"nothing", {}, {}},
        {"two bytes queued", {0x55, 0x08}, {}},
        {"two bytes queued, one more during the read", {0x55, 0x08}, {0x08}},
    };
    Pty pty;
    ASSERT_TRUE(pty.ok());
    FT_HANDLE h = open_as_adapter(pty);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_all(pty.master(), c.queued);
        std::thread writer = trickle(pty.master(), c.late, 25, 0);
        uint8_t buf[5];
        std::memset(buf, 0xEE, sizeof buf);
        DWORD got = 12345;
        auto t0 = std::chrono::steady_clock::now();
        FT_STATUS rc = FT_Read(h, buf, sizeof buf, &got);
        double ms = ms_since(t0);
        writer.join();
        std::vector<uint8_t> want = c.queued;
        want.insert(want.end(), c.late.begin(), c.late.end());
        EXPECT_EQ(rc, FT_OK);
        ASSERT_EQ(got, want.size());
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + got), want);
        for (size_t i = got; i < sizeof buf; i++)
            EXPECT_EQ(buf[i], 0xEE) << "byte " << i << " past the count was written";
        // counted from the call, not from the last byte (that would be 75 ms)
        EXPECT_GE(ms, P2_MAX - 0.1);
        EXPECT_LT(ms, P2_MAX + 15);
    }
}

TEST_F(TtyRead, BytesArrivingBetweenReadsAreKept) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    FT_HANDLE h = open_as_adapter(pty);

    write_all(pty.master(), {1, 2, 3, 4, 5});
    EXPECT_EQ(timed_read(h, 2).bytes, (std::vector<uint8_t>{1, 2}));
    // while no read is pending
    write_all(pty.master(), {6, 7});
    sleep_ms(10);
    ReadResult r = timed_read(h, 5);
    EXPECT_EQ(r.bytes, (std::vector<uint8_t>{3, 4, 5, 6, 7}));
    EXPECT_LT(r.ms, 25);
    // after a read that timed out empty
    EXPECT_EQ(timed_read(h, 3).bytes, std::vector<uint8_t>{});
    write_all(pty.master(), {8});
    sleep_ms(10);
    EXPECT_EQ(timed_read(h, 1).bytes, std::vector<uint8_t>{8});
}

// --- the break, released whatever ends the process -------------------------

namespace {

enum class End { Signal, Exit, Close };

struct BreakCase {
    const char *name;
    End end;
    int sig;
};

// Reads the break calls reported to `fd` until `stop` holds or 5 s pass.
void read_calls(int fd, std::vector<BreakCall> &calls,
                const std::function<bool(const std::vector<BreakCall> &)> &stop) {
    auto t0 = std::chrono::steady_clock::now();
    while (!stop(calls) && ms_since(t0) < 5000) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        BreakCall c;
        ssize_t n = read(fd, &c, sizeof c);
        if (n == 0)
            return; // every writer has gone
        if (n == static_cast<ssize_t>(sizeof c))
            calls.push_back(c);
    }
}

} // namespace

using TtyBreak = TtyTest;

TEST_F(TtyBreak, ReleasedWhenTheProcessEndsWithTheBreakOn) {
    const BreakCase cases[] = {
        {"SIGINT during the five-baud address", End::Signal, SIGINT},
        {"SIGTERM during the five-baud address", End::Signal, SIGTERM},
        {"SIGHUP during the five-baud address", End::Signal, SIGHUP},
        {"exit()", End::Exit, 0},
        {"FT_Close", End::Close, 0},
    };
    for (const BreakCase &c : cases) {
        SCOPED_TRACE(c.name);
        FakeTree tree;
        Pty pty; // a fresh one: a child that dies leaves its port exclusive
        ASSERT_TRUE(pty.ok());
        tree.add_port(0, "0403", "VKL00033", pty.slave());
        tree.use();
        int p[2];
        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(p[0]);
            report_breaks_to(p[1]);
            FT_HANDLE h = nullptr;
            if (FT_Open(0, &h) != FT_OK || FT_SetBaudRate(h, 10400) != FT_OK)
                _exit(101);
            const unsigned char addr = 0x33;
            switch (c.end) {
            case End::Signal:
                send_5baud(h, &addr, 1); // 2 s, the parent signals during it
                _exit(102);
            case End::Exit:
                FT_SetBreakOn(h);
                exit(7);
            case End::Close:
                FT_SetBreakOn(h);
                FT_Close(h);
                _exit(7);
            }
        }
        close(p[1]);
        std::vector<BreakCall> calls;
        read_calls(p[0], calls, [](const auto &v) { return !v.empty(); });
        if (c.end == End::Signal)
            kill(pid, c.sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        read_calls(p[0], calls, [](const auto &) { return false; });
        close(p[0]);

        if (c.end == End::Signal) {
            // it died of the signal, as it would have without us
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << "status " << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << "status " << status;
        }
        ASSERT_GE(calls.size(), 2u);
        EXPECT_EQ(calls.front().on, 1);
        EXPECT_EQ(calls.back().on, 0) << "the line was left held low";
        EXPECT_EQ(calls.back().fd, calls.front().fd);
    }
}

namespace {

// A child that opens the pty as adapter 0 of `tree` as a serial port (low
// latency turned on), reports its break and latency calls down a pipe and
// starts the five-baud address; `after` gets the address's status.
pid_t start_address(const FakeTree &tree, int &report, const std::function<int(FT_STATUS)> &after) {
    tree.use();
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        // A group of its own, whose parent is in another: the kernel drops a
        // stop sent to an orphaned group, and the test's own may be one.
        setpgid(0, 0);
        rlimit no_core{0, 0}; // QUIT, ABRT, XCPU and XFSZ dump core by default
        setrlimit(RLIMIT_CORE, &no_core);
        pretend_serial_port();
        report_breaks_to(p[1]);
        FT_HANDLE h = nullptr;
        if (FT_Open(0, &h) != FT_OK || FT_SetBaudRate(h, 10400) != FT_OK)
            _exit(101);
        const unsigned char addr = 0x33;
        _exit(after(send_5baud(h, &addr, 1)));
    }
    close(p[1]);
    report = p[0];
    return pid;
}

// Whatever calls are reported within `ms`.
void drain_calls(int fd, std::vector<BreakCall> &calls, int ms) {
    auto t0 = std::chrono::steady_clock::now();
    for (double left = ms; left > 0; left = ms - ms_since(t0)) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left) + 1) <= 0)
            continue;
        BreakCall c;
        ssize_t n = read(fd, &c, sizeof c);
        if (n <= 0)
            return;
        if (n == static_cast<ssize_t>(sizeof c))
            calls.push_back(c);
    }
}

bool is_break(const BreakCall &c) {
    return c.on == 0 || c.on == 1;
}

// The last break call and the last latency call, from `from` on.
const BreakCall *last_of(const std::vector<BreakCall> &calls, bool breaks, size_t from = 0) {
    const BreakCall *last = nullptr;
    for (size_t i = from; i < calls.size(); i++)
        if (is_break(calls[i]) == breaks)
            last = &calls[i];
    return last;
}

size_t count_breaks(const std::vector<BreakCall> &v) {
    return static_cast<size_t>(std::count_if(v.begin(), v.end(), is_break));
}

} // namespace

TEST_F(TtyBreak, EverySignalThatEndsTheProcessPutsThePortBack) {
    // signal(7): every signal whose default is to end the process, and that
    // can be caught and returned from
    std::vector<int> sigs = {SIGHUP,    SIGINT,  SIGQUIT, SIGABRT,   SIGPIPE, SIGALRM,
                             SIGTERM,   SIGUSR1, SIGUSR2, SIGSTKFLT, SIGIO,   SIGPWR,
                             SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        sigs.push_back(sig);
    for (int sig : sigs) {
        SCOPED_TRACE(std::string("signal ") + std::to_string(sig) + " " + strsignal(sig));
        FakeTree tree;
        Pty pty;
        ASSERT_TRUE(pty.ok());
        tree.add_port(0, "0403", "VKL00033", pty.slave());
        int report = -1;
        pid_t pid = start_address(tree, report, [](FT_STATUS) { return 102; });
        ASSERT_GT(pid, 0);
        std::vector<BreakCall> calls;
        read_calls(report, calls, [](const auto &v) { return count_breaks(v) > 0; });
        kill(pid, sig);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        read_calls(report, calls, [](const auto &) { return false; });
        close(report);

        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.front().on, kLatencyOn); // at open
        const BreakCall *brk = last_of(calls, true), *lat = last_of(calls, false);
        ASSERT_NE(brk, nullptr);
        EXPECT_EQ(brk->on, 0) << "the line was left held low";
        ASSERT_NE(lat, nullptr);
        EXPECT_EQ(lat->on, kLatencyOff) << "low latency left on";
        EXPECT_GE(count_breaks(calls), 2u);
    }
}

TEST_F(TtyBreak, CtrlZReleasesTheLineStopsAndTheAddressFails) {
    // the stop during the start bit (line low), or during bit 0 (line high)
    for (size_t calls_before : {1u, 2u}) {
        SCOPED_TRACE(calls_before);
        FakeTree tree;
        Pty pty;
        ASSERT_TRUE(pty.ok());
        tree.add_port(0, "0403", "VKL00033", pty.slave());
        int report = -1;
        pid_t pid = start_address(tree, report, [](FT_STATUS rc) { return static_cast<int>(rc); });
        ASSERT_GT(pid, 0);
        std::vector<BreakCall> calls;
        read_calls(report, calls, [&](const auto &v) { return count_breaks(v) >= calls_before; });
        kill(pid, SIGTSTP);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid) << std::strerror(errno);
        EXPECT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGTSTP) << "status " << status;
        // stopped: the line released and low latency off, for as long as it lasts
        drain_calls(report, calls, 300);
        const BreakCall *brk = last_of(calls, true), *lat = last_of(calls, false);
        ASSERT_NE(brk, nullptr);
        EXPECT_EQ(brk->on, 0) << "held low while stopped";
        ASSERT_NE(lat, nullptr);
        EXPECT_EQ(lat->on, kLatencyOff);
        // going on: low latency again, and the address it cut fails at once
        const size_t stopped_calls = calls.size();
        kill(pid, SIGCONT);
        ASSERT_EQ(waitpid(pid, &status, 0), pid) << std::strerror(errno);
        read_calls(report, calls, [](const auto &) { return false; });
        close(report);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == FT_IO_ERROR) << "status " << status;
        const BreakCall *lat_after = last_of(calls, false, stopped_calls);
        ASSERT_NE(lat_after, nullptr) << "low latency not put back after SIGCONT";
        EXPECT_EQ(lat_after->on, kLatencyOn);
        const BreakCall *brk_after = last_of(calls, true, stopped_calls);
        if (brk_after != nullptr) { // only the exit's release, never the line held low again
            EXPECT_EQ(brk_after->on, 0);
        }
    }
}

// --- statuses of failures --------------------------------------------------

using TtyErrors = TtyTest;

TEST_F(TtyErrors, OpenFailuresMapToStatuses) {
    struct Case {
        const char *name;
        std::function<void(FakeTree &, Pty &)> setup;
        int index;
        FT_STATUS want;
    };
    const Case cases[] = {
        {"node missing", [](FakeTree &t, Pty &) { t.add_port(0, "0403", "X"); }, 0,
         FT_DEVICE_NOT_OPENED},
        {"node not a terminal",
         [](FakeTree &t, Pty &) {
             std::string file = t.dev_dir() + "/plain";
             std::ofstream(file) << "x";
             chmod(file.c_str(), 0666);
             t.add_port(0, "0403", "X", file);
         },
         0, FT_DEVICE_NOT_OPENED},
        {"no permission",
         [](FakeTree &t, Pty &p) {
             chmod(p.slave().c_str(), 0);
             t.add_port(0, "0403", "X", p.slave());
         },
         0, FT_DEVICE_NOT_OPENED},
        {"index past the last port",
         [](FakeTree &t, Pty &p) { t.add_port(0, "0403", "X", p.slave()); }, 1,
         FT_DEVICE_NOT_FOUND},
    };
    umask(022); // the tree readable by the unprivileged child
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeTree tree;
        Pty pty;
        ASSERT_TRUE(pty.ok());
        c.setup(tree, pty);
        tree.use();
        // In a child without privileges, as the program runs: root would
        // open a node whatever its permissions.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (geteuid() == 0 &&
                (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
                _exit(100);
            FT_HANDLE h = nullptr;
            FT_STATUS rc = FT_Open(c.index, &h);
            _exit(h == nullptr ? static_cast<int>(rc) : 99);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(c.want));
    }
}

TEST_F(TtyErrors, UnpluggedPortFailsEveryCallAtOnce) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    FT_HANDLE h = open_as_adapter(pty);
    pty.unplug();
    uint8_t buf[4] = {0x68, 0x6A, 0xF1, 0};
    DWORD n = 0;
    const std::pair<const char *, std::function<FT_STATUS()>> calls[] = {
        {"FT_Read", [&] { return FT_Read(h, buf, 4, &n); }},
        {"FT_Write", [&] { return FT_Write(h, buf, 3, &n); }},
        {"FT_SetBreakOn", [&] { return FT_SetBreakOn(h); }},
        {"FT_SetBreakOff", [&] { return FT_SetBreakOff(h); }},
        {"FT_SetBaudRate", [&] { return FT_SetBaudRate(h, 10400); }},
        {"FT_SetDataCharacteristics",
         [&] { return FT_SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE); }},
        {"FT_SetFlowControl", [&] { return FT_SetFlowControl(h, FT_FLOW_NONE, 0, 0); }},
    };
    for (const auto &[name, call] : calls) {
        SCOPED_TRACE(name);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(call(), FT_IO_ERROR);
        EXPECT_LT(ms_since(t0), P2_MAX / 2) << "waited on a port that is gone";
    }
    EXPECT_EQ(FT_Close(h), FT_OK);
    // the handle is dead now, as is any other
    int other = 0;
    for (FT_HANDLE bad : {h, static_cast<FT_HANDLE>(nullptr), static_cast<FT_HANDLE>(&other)}) {
        EXPECT_EQ(FT_Read(bad, buf, 1, &n), FT_INVALID_HANDLE);
        EXPECT_EQ(FT_SetBreakOn(bad), FT_INVALID_HANDLE);
        EXPECT_EQ(FT_Close(bad), FT_INVALID_HANDLE);
    }
}

// --- whole runs over a pty -------------------------------------------------

namespace {

struct RunCase {
    const char *name;
    int unplug_at_request;
    std::function<std::string()> expected;
    int status;
};

void PrintTo(const RunCase &c, std::ostream *os) {
    *os << c.name;
}

// The small car answers one discovery request; request 2 is the dump's first.
const RunCase kRunCases[] = {
    {"WholeRun", 0, [] { return golden("small_car"); }, 0},
    {"CablePulledAtTheFirstPidOfTheDump", 2,
     [] {
         std::string g = golden("small_car");
         return g.substr(0, g.find("\n0x01 ") + 1) +
                "iso9141_send: haed dmyrcv err rc=4\n"
                "ERROR: Message send (usb='VKL00033',msg0=0x01,msg1=0x01,code=4)\n";
     },
     1},
};

} // namespace

class TtyRun : public TtyTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(TtyRun, OutputOverAPtyMatchesTheVirtualRun) {
    const RunCase &c = GetParam();
    vv::Config cfg;
    cfg.vehicle = *vv::find_vehicle("small");
    cfg.virtual_clock = false;
    // On a loaded machine either side may stall for some ms, where ISO allows
    // the tester at most 20 ms between the groups of a request: the ECU
    // here waits longer for them and for the inverted key byte. What the
    // program prints does not depend on it.
    cfg.vehicle.timing.p4_max_ms = 100;
    cfg.vehicle.timing.w4_accept_max_ms = 200;
    PtyEcu ecu(cfg, c.unplug_at_request);
    ASSERT_TRUE(ecu.ok());
    tree_.add_port(0, "0403", cfg.serial.c_str(), ecu.slave());
    tree_.use();
    int status = -1;
    std::string out = captured([&] { status = kelvara_main(); });
    EXPECT_EQ(out, c.expected());
    EXPECT_EQ(status, c.status);
}

INSTANTIATE_TEST_SUITE_P(Tty, TtyRun, ::testing::ValuesIn(kRunCases),
                         [](const auto &p) { return std::string(p.param.name); });

TEST_F(TtyTest, CableSpecTtyPathRunsTheWholeDumpOnThatPort) {
    // tty:PATH takes the node itself, with no listing: a pty has no USB
    // serial number, and the rest of the run is the virtual run's
    vv::Config cfg;
    cfg.vehicle = *vv::find_vehicle("small");
    cfg.virtual_clock = false;
    cfg.vehicle.timing.p4_max_ms = 100; // as in the runs above: a loaded machine
    cfg.vehicle.timing.w4_accept_max_ms = 200;
    PtyEcu ecu(cfg);
    ASSERT_TRUE(ecu.ok());
    kelvara::Cable cable;
    ASSERT_EQ(kelvara::open_cable("tty:" + ecu.slave(), cfg, cable), "");
    ASSERT_EQ(cable.sim, nullptr);
    kelvara::use_adapter(cable.adapter.get());
    int status = -1;
    std::string out = captured([&] { status = kelvara_main(); });
    kelvara::use_adapter(nullptr);
    std::string want = golden("small_car");
    for (size_t at; (at = want.find("'VKL00033'")) != std::string::npos;)
        want.replace(at, 10, "''");
    EXPECT_EQ(out, want);
    EXPECT_EQ(status, 0);
}
