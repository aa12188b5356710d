/* adapter_tty.cpp - the adapter operations over a Linux serial port: an
 * FT232R on the kernel's ftdi_sio driver, without the vendor's library.
 *
 * Device n is the n-th /dev/ttyUSB port, in numeric order, whose USB device
 * is FTDI's (vendor 0403); its serial number is that USB device's `serial`
 * attribute, "" when the chip has none. One port is open at a time; its
 * handle is the address of its state.
 *
 * How the operations keep the contract of adapter.h:
 *   - the port is opened exclusive, non-blocking and raw: no byte is
 *     translated, echoed or taken as a signal, and a break heard on the line
 *     reads as one 0x00, as with the vendor's driver;
 *   - FT_Read takes what is queued and waits with poll() for the rest until
 *     the read time-out, counted from its call, has run out; the kernel
 *     holds what arrives in between, and nothing here ever flushes it;
 *   - the kernel lets queued output leave before it sets a break, so a
 *     break never cuts a byte short and FT_Write need not drain;
 *   - the break is released on close, at exit and on the signals that end
 *     the process: the K-line is never left held low.
 *
 * Statuses: FT_INVALID_HANDLE for a handle that is not the open port;
 * FT_DEVICE_NOT_FOUND for no such port; FT_DEVICE_NOT_OPENED when its node
 * cannot be opened and set up (no permission, held by another program, gone);
 * FT_IO_ERROR when the open port fails or is unplugged; FT_OTHER_ERROR for
 * arguments this backend does not support. Read and write time-outs are in
 * ms; with 0 a call never waits.
 */
#include "adapter.h"

#include <algorithm>
#include <asm/ioctls.h>
#include <asm/termbits.h> /* termios2; <termios.h> would clash with it */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/serial.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#ifdef KELVARA_TTY_SEAM
#include "adapter_tty_seam.h"
#endif

static const char ftdi_vendor[] = "0403";
static const char port_prefix[] = "ttyUSB";
static const size_t max_ports = 512;  /* usb-serial's minor numbers */
static const size_t serial_size = 64; /* FT_ListDevices' serial-number buffer */
/* Until FT_SetTimeouts: long enough for any byte, never forever. */
static const ULONG default_timeout_ms = 1000;

static const char *class_dir = "/sys/class/tty";
static const char *dev_dir = "/dev";

struct port_state {
    int fd; /* -1 while closed */
    ULONG read_timeout_ms;
    ULONG write_timeout_ms;
    bool latency_changed; /* ASYNC_LOW_LATENCY was off and is put back at close */
};

static struct port_state port = {-1, default_timeout_ms, default_timeout_ms, false};

/* The port's descriptor while its break may be on: what the exit and signal
 * paths release. Set before the break goes on and cleared only once it is
 * off, so no signal can fall between the two. */
static volatile sig_atomic_t break_fd = -1;

/* Signals whose default ends the process, and what they did before. */
static const int fatal_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM};
static const size_t n_fatal = sizeof fatal_signals / sizeof fatal_signals[0];
static struct sigaction saved_actions[n_fatal];
static bool exit_hook_set = false;

static int64_t now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static int64_t deadline_after(ULONG ms) {
    return now_ns() + (int64_t)ms * 1000000;
}

static int port_fd(FT_HANDLE h) {
    return h == (FT_HANDLE)&port ? port.fd : -1;
}

/* A failing call on the open port: EIO, ENODEV or ENXIO once the cable is
 * pulled, EBADF if the descriptor is no longer ours. */
static FT_STATUS io_status(void) {
    return errno == EBADF ? FT_INVALID_HANDLE : FT_IO_ERROR;
}

/* The status of a system call that returned `r`. */
static FT_STATUS status_of(int r) {
    if (r == 0)
        return FT_OK;
    return io_status();
}

/* TIOCSBRK first waits for queued output, which a signal may cut short. */
static int ioctl_retry(int fd, unsigned long request) {
    int r;
    while ((r = ioctl(fd, request)) != 0 && errno == EINTR) {
    }
    return r;
}

/* Waits until `fd` is ready for `events` or `deadline` has passed. Returns
 * the events seen, 0 when the deadline passed first, -1 on failure. */
static int wait_for(int fd, short events, int64_t deadline) {
    for (;;) {
        int64_t left = deadline - now_ns();
        if (left <= 0)
            return 0;
        struct timespec ts = {(time_t)(left / 1000000000), (long)(left % 1000000000)};
        struct pollfd p = {fd, events, 0};
        int r = ppoll(&p, 1, &ts, nullptr);
        if (r > 0)
            return p.revents;
        if (r < 0 && errno != EINTR)
            return -1;
    }
}

/* --- device state put back ------------------------------------------------ */

/* Async-signal-safe: one ioctl on a saved descriptor. */
static void release_break(void) {
    int fd = break_fd;
    if (fd >= 0)
        (void)ioctl(fd, TIOCCBRK);
}

static void restore_latency(int fd) {
    struct serial_struct ss;
    if (!port.latency_changed || ioctl(fd, TIOCGSERIAL, &ss) != 0)
        return;
    ss.flags &= ~static_cast<int>(ASYNC_LOW_LATENCY);
    (void)ioctl(fd, TIOCSSERIAL, &ss);
    port.latency_changed = false;
}

static void on_fatal_signal(int sig) {
    int saved_errno = errno;
    release_break();
    /* then die of the signal as the process would have, exit status and all */
    for (size_t i = 0; i < n_fatal; i++)
        if (fatal_signals[i] == sig)
            sigaction(sig, &saved_actions[i], nullptr);
    raise(sig);
    errno = saved_errno;
}

static void release_at_exit(void) {
    if (port.fd < 0)
        return;
    release_break();
    restore_latency(port.fd);
}

/* Catches the fatal signals while the port is open; those already ignored
 * (a run under nohup) stay ignored. */
static void catch_fatal_signals(void) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < n_fatal; i++)
        sigaddset(&sa.sa_mask, fatal_signals[i]);
    for (size_t i = 0; i < n_fatal; i++) {
        if (sigaction(fatal_signals[i], nullptr, &saved_actions[i]) != 0 ||
            saved_actions[i].sa_handler == SIG_IGN)
            continue;
        sigaction(fatal_signals[i], &sa, nullptr);
    }
    if (!exit_hook_set)
        exit_hook_set = atexit(release_at_exit) == 0;
}

/* Gives back the signals that are still ours. */
static void release_fatal_signals(void) {
    for (size_t i = 0; i < n_fatal; i++) {
        struct sigaction cur;
        if (sigaction(fatal_signals[i], nullptr, &cur) == 0 && cur.sa_handler == on_fatal_signal)
            sigaction(fatal_signals[i], &saved_actions[i], nullptr);
    }
}

/* --- listing through sysfs ------------------------------------------------ */

/* The number n of a name "ttyUSB<n>", or -1 for any other name; leading
 * zeros are refused, so that the number gives back the same name. */
static long port_number(const char *name) {
    const size_t plen = sizeof port_prefix - 1;
    if (strncmp(name, port_prefix, plen) != 0)
        return -1;
    const char *d = name + plen;
    if (*d == '\0' || (d[0] == '0' && d[1] != '\0'))
        return -1;
    long n = 0;
    for (; *d != '\0'; d++) {
        if (*d < '0' || *d > '9' || n > 999999)
            return -1;
        n = n * 10 + (*d - '0');
    }
    return n;
}

/* Reads attribute `attr` of the USB device behind port ttyUSB<num> into
 * out[size], without its newline. Returns 0, or -1 when it has none.
 * <class>/ttyUSBn/device is the usb-serial port; its parent is the USB
 * interface, and the interface's parent the USB device. */
static int usb_attr(long num, const char *attr, char *out, size_t size) {
    char path[PATH_MAX];
    int len =
        snprintf(path, sizeof path, "%s/%s%ld/device/../../%s", class_dir, port_prefix, num, attr);
    if (len < 0 || (size_t)len >= sizeof path)
        return -1;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t r;
    while ((r = read(fd, out, size - 1)) < 0 && errno == EINTR) {
    }
    close(fd);
    if (r < 0)
        return -1;
    while (r > 0 && (out[r - 1] == '\n' || out[r - 1] == '\r'))
        r--;
    out[r] = '\0';
    return 0;
}

/* The number of the `index`-th FTDI port in numeric order (ttyUSB2 before
 * ttyUSB10), or -1 when there are fewer. */
static long find_port(int index) {
    DIR *dir = opendir(class_dir);
    if (dir == nullptr || index < 0) {
        if (dir != nullptr)
            closedir(dir);
        return -1;
    }
    long nums[max_ports];
    size_t count = 0;
    while (struct dirent *e = readdir(dir)) {
        long n = port_number(e->d_name);
        char vendor[8];
        if (n < 0 || count == max_ports)
            continue;
        if (usb_attr(n, "idVendor", vendor, sizeof vendor) != 0 || strcmp(vendor, ftdi_vendor) != 0)
            continue;
        nums[count++] = n;
    }
    closedir(dir);
    if ((size_t)index >= count)
        return -1;
    std::sort(nums, nums + count);
    return nums[index];
}

/* --- opening and setting up ----------------------------------------------- */

static int get_termios(int fd, struct termios2 *t) {
    return ioctl(fd, TCGETS2, t);
}

static int set_termios(int fd, const struct termios2 *t) {
    return ioctl(fd, TCSETS2, t);
}

/* Raw 8N1 without flow control. BRKINT and IGNBRK stay off: a break heard
 * on the line is a 0x00 in the queue, neither a flush nor lost. VMIN 1 makes
 * an empty non-blocking read say EAGAIN, so that 0 means hung up. */
static int make_raw(int fd) {
    struct termios2 t;
    if (get_termios(fd, &t) != 0)
        return -1;
    t.c_iflag &= ~(tcflag_t)(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                             IXOFF | IXANY | INPCK);
    t.c_oflag &= ~(tcflag_t)OPOST;
    t.c_lflag &= ~(tcflag_t)(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(tcflag_t)(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return set_termios(fd, &t);
}

/* ASYNC_LOW_LATENCY makes ftdi_sio run the chip's latency timer at 1 ms; at
 * the default 16 ms every echo and answer would come in late lumps. Ports
 * without serial settings (a pseudo-terminal) say ENOTTY or EINVAL. */
static int set_low_latency(int fd) {
    struct serial_struct ss;
    port.latency_changed = false;
    if (ioctl(fd, TIOCGSERIAL, &ss) != 0)
        return errno == ENOTTY || errno == EINVAL ? 0 : -1;
    if ((ss.flags & ASYNC_LOW_LATENCY) != 0)
        return 0;
    ss.flags |= ASYNC_LOW_LATENCY;
    if (ioctl(fd, TIOCSSERIAL, &ss) != 0)
        return errno == ENOTTY || errno == EINVAL ? 0 : -1;
    port.latency_changed = true;
    return 0;
}

/* --- the adapter operations ------------------------------------------------ */

extern "C" {

FT_STATUS FT_ListDevices(PVOID pvArg1, PVOID pvArg2, DWORD dwFlags) {
    if (dwFlags != (FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER) || pvArg2 == nullptr)
        return FT_OTHER_ERROR;
    uintptr_t index = (uintptr_t)pvArg1;
    long num = index > INT_MAX ? -1 : find_port((int)index);
    if (num < 0)
        return FT_DEVICE_NOT_FOUND;
    char serial[serial_size];
    if (usb_attr(num, "serial", serial, sizeof serial) != 0)
        serial[0] = '\0'; /* clone chips often have none */
    memcpy(pvArg2, serial, strlen(serial) + 1);
    return FT_OK;
}

FT_STATUS FT_Open(int deviceNumber, FT_HANDLE *pHandle) {
    if (pHandle == nullptr)
        return FT_OTHER_ERROR;
    long num = find_port(deviceNumber);
    if (num < 0)
        return FT_DEVICE_NOT_FOUND;
    if (port.fd >= 0)
        return FT_DEVICE_NOT_OPENED;
    char path[PATH_MAX];
    int len = snprintf(path, sizeof path, "%s/%s%ld", dev_dir, port_prefix, num);
    if (len < 0 || (size_t)len >= sizeof path)
        return FT_DEVICE_NOT_OPENED;
    /* non-blocking: the open never waits for a carrier, and no read or write
     * waits longer than its time-out */
    int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return FT_DEVICE_NOT_OPENED;
    if (ioctl_retry(fd, TIOCEXCL) != 0 || make_raw(fd) != 0 || set_low_latency(fd) != 0) {
        close(fd);
        return FT_DEVICE_NOT_OPENED;
    }
    port.fd = fd;
    port.read_timeout_ms = default_timeout_ms;
    port.write_timeout_ms = default_timeout_ms;
    catch_fatal_signals();
    *pHandle = (FT_HANDLE)&port;
    return FT_OK;
}

FT_STATUS FT_SetBaudRate(FT_HANDLE ftHandle, ULONG dwBaudRate) {
    int fd = port_fd(ftHandle);
    if (fd < 0)
        return FT_INVALID_HANDLE;
    if (dwBaudRate == 0) /* B0 would hang up the line */
        return FT_OTHER_ERROR;
    struct termios2 t;
    if (get_termios(fd, &t) != 0)
        return io_status();
    /* BOTHER: the rate as a number, so 10400 is 10400 and not the nearest
     * of the old table */
    t.c_cflag &= ~(tcflag_t)(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = dwBaudRate;
    t.c_ospeed = dwBaudRate;
    return status_of(set_termios(fd, &t));
}

FT_STATUS FT_SetDataCharacteristics(FT_HANDLE ftHandle, UCHAR uWordLength, UCHAR uStopBits,
                                    UCHAR uParity) {
    int fd = port_fd(ftHandle);
    if (fd < 0)
        return FT_INVALID_HANDLE;
    if (uWordLength != FT_BITS_8 || uStopBits != FT_STOP_BITS_1 || uParity != FT_PARITY_NONE)
        return FT_OTHER_ERROR;
    struct termios2 t;
    if (get_termios(fd, &t) != 0)
        return io_status();
    t.c_cflag &= ~(tcflag_t)(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
    t.c_cflag |= CS8;
    return status_of(set_termios(fd, &t));
}

FT_STATUS FT_SetFlowControl(FT_HANDLE ftHandle, USHORT usFlowControl, UCHAR uXon, UCHAR uXoff) {
    (void)uXon;
    (void)uXoff;
    int fd = port_fd(ftHandle);
    if (fd < 0)
        return FT_INVALID_HANDLE;
    if (usFlowControl != FT_FLOW_NONE)
        return FT_OTHER_ERROR;
    struct termios2 t;
    if (get_termios(fd, &t) != 0)
        return io_status();
    t.c_cflag &= ~(tcflag_t)CRTSCTS;
    t.c_iflag &= ~(tcflag_t)(IXON | IXOFF | IXANY);
    return status_of(set_termios(fd, &t));
}

FT_STATUS FT_SetTimeouts(FT_HANDLE ftHandle, ULONG dwReadTimeout, ULONG dwWriteTimeout) {
    if (port_fd(ftHandle) < 0)
        return FT_INVALID_HANDLE;
    port.read_timeout_ms = dwReadTimeout;
    port.write_timeout_ms = dwWriteTimeout;
    return FT_OK;
}

FT_STATUS FT_SetBreakOn(FT_HANDLE ftHandle) {
    int fd = port_fd(ftHandle);
    if (fd < 0)
        return FT_INVALID_HANDLE;
    break_fd = fd;
    return status_of(ioctl_retry(fd, TIOCSBRK));
}

FT_STATUS FT_SetBreakOff(FT_HANDLE ftHandle) {
    int fd = port_fd(ftHandle);
    if (fd < 0)
        return FT_INVALID_HANDLE;
    if (ioctl_retry(fd, TIOCCBRK) != 0)
        return io_status();
    break_fd = -1;
    return FT_OK;
}

FT_STATUS FT_Read(FT_HANDLE ftHandle, PVOID lpBuffer, DWORD dwBytesToRead, DWORD *lpBytesReturned) {
    int fd = port_fd(ftHandle);
    if (fd < 0)
        return FT_INVALID_HANDLE;
    if (lpBuffer == nullptr && dwBytesToRead > 0)
        return FT_OTHER_ERROR;
    int64_t deadline = deadline_after(port.read_timeout_ms);
    unsigned char *buf = (unsigned char *)lpBuffer;
    DWORD got = 0;
    FT_STATUS rc = FT_OK;
    while (got < dwBytesToRead) {
        ssize_t r = read(fd, buf + got, dwBytesToRead - got);
        if (r > 0) {
            got += (DWORD)r;
            continue;
        }
        if (r == 0) { /* end of file: the port was hung up, as by an unplug */
            rc = FT_IO_ERROR;
            break;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN) {
            rc = io_status();
            break;
        }
        int ev = wait_for(fd, POLLIN, deadline);
        if (ev == 0) /* the time-out ran out: what came is the answer */
            break;
        if (ev < 0 || (ev & POLLIN) == 0) {
            rc = (ev > 0 && (ev & POLLNVAL) != 0) ? FT_INVALID_HANDLE : FT_IO_ERROR;
            break;
        }
    }
    if (lpBytesReturned != nullptr)
        *lpBytesReturned = got;
    return rc;
}

FT_STATUS FT_Write(FT_HANDLE ftHandle, PVOID lpBuffer, DWORD dwBytesToWrite,
                   DWORD *lpBytesWritten) {
    int fd = port_fd(ftHandle);
    if (fd < 0)
        return FT_INVALID_HANDLE;
    if (lpBuffer == nullptr && dwBytesToWrite > 0)
        return FT_OTHER_ERROR;
    int64_t deadline = deadline_after(port.write_timeout_ms);
    const unsigned char *buf = (const unsigned char *)lpBuffer;
    DWORD done = 0;
    FT_STATUS rc = FT_OK;
    while (done < dwBytesToWrite) {
        ssize_t w = write(fd, buf + done, dwBytesToWrite - done);
        if (w > 0) {
            done += (DWORD)w;
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno != EAGAIN) {
            rc = io_status();
            break;
        }
        /* the output queue is full: wait for room, but a device that takes
         * nothing within the write time-out has failed */
        int ev = wait_for(fd, POLLOUT, deadline);
        if (ev <= 0 || (ev & POLLOUT) == 0) {
            rc = (ev > 0 && (ev & POLLNVAL) != 0) ? FT_INVALID_HANDLE : FT_IO_ERROR;
            break;
        }
    }
    if (lpBytesWritten != nullptr)
        *lpBytesWritten = done;
    return rc;
}

FT_STATUS FT_Close(FT_HANDLE ftHandle) {
    int fd = port_fd(ftHandle);
    if (fd < 0)
        return FT_INVALID_HANDLE;
    release_break();
    break_fd = -1;
    restore_latency(fd);
    (void)ioctl_retry(fd, TIOCNXCL); /* for whoever opens it next while another holds it */
    port.fd = -1;
    release_fatal_signals();
    close(fd); /* on Linux the descriptor is gone even when this fails */
    return FT_OK;
}

} /* extern "C" */

#ifdef KELVARA_TTY_SEAM
static char seam_class_dir[PATH_MAX];
static char seam_dev_dir[PATH_MAX];

void tty_seam_set_paths(const char *class_tty, const char *dev) {
    class_dir = "/sys/class/tty";
    dev_dir = "/dev";
    if (class_tty != nullptr) {
        snprintf(seam_class_dir, sizeof seam_class_dir, "%s", class_tty);
        class_dir = seam_class_dir;
    }
    if (dev != nullptr) {
        snprintf(seam_dev_dir, sizeof seam_dev_dir, "%s", dev);
        dev_dir = seam_dev_dir;
    }
}

FT_HANDLE tty_seam_handle(void) {
    return port.fd >= 0 ? (FT_HANDLE)&port : nullptr;
}
#endif
