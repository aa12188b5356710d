/* SPDX-License-Identifier: MIT */
/* tty_adapter.cpp - the operations of the serial-port backend. */
#include "tty_adapter.h"

#include "tty_ports.h"
#include "tty_restore.h"
#include "tty_termios.h"

#include <asm/ioctls.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

namespace kelvara {

namespace {

const size_t serial_size = 64; /* FT_ListDevices' serial-number buffer */

int64_t monotonic_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

int64_t deadline_after(ULONG ms) {
    return monotonic_ns() + (int64_t)ms * 1000000;
}

/* A failing call on the open port: EIO, ENODEV or ENXIO once the cable is
 * pulled, EBADF if the descriptor is no longer ours. */
FT_STATUS io_status() {
    return errno == EBADF ? FT_INVALID_HANDLE : FT_IO_ERROR;
}

/* The status of a system call that returned `r`. */
FT_STATUS status_of(int r) {
    if (r == 0)
        return FT_OK;
    return io_status();
}

/* Waits until `fd` is ready for `events` or `deadline` has passed. Returns
 * the events seen, 0 when the deadline passed first, -1 on failure. */
int wait_for(int fd, short events, int64_t deadline) {
    for (;;) {
        int64_t left = deadline - monotonic_ns();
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

/* The ttyUSB number of a node given by path (a /dev/serial/by-id link
 * included), or -1 when it is no ttyUSB port. */
long node_number(const std::string &node) {
    char real[PATH_MAX];
    if (realpath(node.c_str(), real) == nullptr)
        return -1;
    const char *base = strrchr(real, '/');
    return tty::port_number(base != nullptr ? base + 1 : real);
}

} // namespace

TtyAdapter::~TtyAdapter() {
    if (fd_ >= 0)
        TtyAdapter::close(static_cast<FT_HANDLE>(this));
}

/* The node of device `index` and its ttyUSB number (-1 when it has none). */
bool TtyAdapter::node_path(int index, std::string &path, long &num) const {
    if (!places_.node.empty()) {
        if (index != 0)
            return false;
        path = places_.node;
        num = node_number(path);
        return true;
    }
    num = tty::find_port(places_.class_dir.c_str(), index);
    if (num < 0)
        return false;
    path = places_.dev_dir + "/ttyUSB" + std::to_string(num);
    return true;
}

FT_STATUS TtyAdapter::list_devices(PVOID pvArg1, PVOID pvArg2, DWORD dwFlags) {
    if (dwFlags != (FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER) || pvArg2 == nullptr)
        return FT_OTHER_ERROR;
    uintptr_t index = (uintptr_t)pvArg1;
    std::string path;
    long num = -1;
    if (index > INT_MAX || !node_path((int)index, path, num))
        return FT_DEVICE_NOT_FOUND;
    char serial[serial_size];
    if (num < 0 ||
        tty::usb_attr(places_.class_dir.c_str(), num, "serial", serial, sizeof serial) != 0)
        serial[0] = '\0'; /* clone chips often have none */
    memcpy(pvArg2, serial, strlen(serial) + 1);
    return FT_OK;
}

FT_STATUS TtyAdapter::open(int deviceNumber, FT_HANDLE *pHandle) {
    if (pHandle == nullptr)
        return FT_OTHER_ERROR;
    std::string path;
    long num = -1;
    if (!node_path(deviceNumber, path, num))
        return FT_DEVICE_NOT_FOUND;
    if (fd_ >= 0)
        return FT_DEVICE_NOT_OPENED;
    /* non-blocking: the open never waits for a carrier, and no read or write
     * waits longer than its time-out */
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return FT_DEVICE_NOT_OPENED;
    bool latency_changed = false;
    if (tty::ioctl_retry(fd, TIOCEXCL) != 0 || tty::make_raw(fd) != 0 ||
        tty::set_low_latency(fd, &latency_changed) != 0) {
        ::close(fd);
        return FT_DEVICE_NOT_OPENED;
    }
    if (!tty::restore_claim(fd, latency_changed)) { /* another object holds a port */
        if (latency_changed)
            tty::clear_low_latency(fd);
        ::close(fd);
        return FT_DEVICE_NOT_OPENED;
    }
    fd_ = fd;
    read_timeout_ms_ = default_timeout_ms;
    write_timeout_ms_ = default_timeout_ms;
    *pHandle = static_cast<FT_HANDLE>(this);
    return FT_OK;
}

FT_STATUS TtyAdapter::set_baud_rate(FT_HANDLE ftHandle, ULONG dwBaudRate) {
    int fd = fd_of(ftHandle);
    if (fd < 0)
        return FT_INVALID_HANDLE;
    (void)tty::restore_stopped(); /* no break call came after the stop */
    if (dwBaudRate == 0)          /* B0 would hang up the line */
        return FT_OTHER_ERROR;
    return status_of(tty::set_baud(fd, dwBaudRate));
}

FT_STATUS TtyAdapter::set_data_characteristics(FT_HANDLE ftHandle, UCHAR uWordLength,
                                               UCHAR uStopBits, UCHAR uParity) {
    int fd = fd_of(ftHandle);
    if (fd < 0)
        return FT_INVALID_HANDLE;
    (void)tty::restore_stopped(); /* no break call came after the stop */
    if (uWordLength != FT_BITS_8 || uStopBits != FT_STOP_BITS_1 || uParity != FT_PARITY_NONE)
        return FT_OTHER_ERROR;
    return status_of(tty::set_8n1(fd));
}

FT_STATUS TtyAdapter::set_flow_control(FT_HANDLE ftHandle, USHORT usFlowControl, UCHAR, UCHAR) {
    int fd = fd_of(ftHandle);
    if (fd < 0)
        return FT_INVALID_HANDLE;
    (void)tty::restore_stopped(); /* no break call came after the stop */
    if (usFlowControl != FT_FLOW_NONE)
        return FT_OTHER_ERROR;
    return status_of(tty::set_no_flow_control(fd));
}

FT_STATUS TtyAdapter::set_timeouts(FT_HANDLE ftHandle, ULONG dwReadTimeout, ULONG dwWriteTimeout) {
    if (fd_of(ftHandle) < 0)
        return FT_INVALID_HANDLE;
    (void)tty::restore_stopped();
    read_timeout_ms_ = dwReadTimeout;
    write_timeout_ms_ = dwWriteTimeout;
    return FT_OK;
}

FT_STATUS TtyAdapter::set_break_on(FT_HANDLE ftHandle) {
    int fd = fd_of(ftHandle);
    if (fd < 0)
        return FT_INVALID_HANDLE;
    if (tty::restore_stopped()) /* a stop cut the address short */
        return FT_IO_ERROR;
    tty::break_may_be_on(fd);
    return status_of(tty::ioctl_retry(fd, TIOCSBRK));
}

FT_STATUS TtyAdapter::set_break_off(FT_HANDLE ftHandle) {
    int fd = fd_of(ftHandle);
    if (fd < 0)
        return FT_INVALID_HANDLE;
    if (tty::restore_stopped()) { /* released already; the address is broken */
        tty::break_is_off();
        return FT_IO_ERROR;
    }
    if (tty::ioctl_retry(fd, TIOCCBRK) != 0)
        return io_status();
    tty::break_is_off();
    return FT_OK;
}

FT_STATUS TtyAdapter::read(FT_HANDLE ftHandle, PVOID lpBuffer, DWORD dwBytesToRead,
                           DWORD *lpBytesReturned) {
    int fd = fd_of(ftHandle);
    if (fd < 0)
        return FT_INVALID_HANDLE;
    (void)tty::restore_stopped(); /* no break call came after the stop */
    if (lpBuffer == nullptr && dwBytesToRead > 0)
        return FT_OTHER_ERROR;
    int64_t deadline = deadline_after(read_timeout_ms_);
    unsigned char *buf = (unsigned char *)lpBuffer;
    DWORD got = 0;
    FT_STATUS rc = FT_OK;
    while (got < dwBytesToRead) {
        ssize_t r = ::read(fd, buf + got, dwBytesToRead - got);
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

FT_STATUS TtyAdapter::write(FT_HANDLE ftHandle, PVOID lpBuffer, DWORD dwBytesToWrite,
                            DWORD *lpBytesWritten) {
    int fd = fd_of(ftHandle);
    if (fd < 0)
        return FT_INVALID_HANDLE;
    (void)tty::restore_stopped(); /* no break call came after the stop */
    if (lpBuffer == nullptr && dwBytesToWrite > 0)
        return FT_OTHER_ERROR;
    int64_t deadline = deadline_after(write_timeout_ms_);
    const unsigned char *buf = (const unsigned char *)lpBuffer;
    DWORD done = 0;
    FT_STATUS rc = FT_OK;
    while (done < dwBytesToWrite) {
        ssize_t w = ::write(fd, buf + done, dwBytesToWrite - done);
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

FT_STATUS TtyAdapter::close(FT_HANDLE ftHandle) {
    int fd = fd_of(ftHandle);
    if (fd < 0)
        return FT_INVALID_HANDLE;
    tty::restore_release(fd);
    (void)tty::ioctl_retry(fd, TIOCNXCL); /* for whoever opens it next while another holds it */
    fd_ = -1;
    ::close(fd); /* on Linux the descriptor is gone even when this fails */
    return FT_OK;
}

void TtyAdapter::sleep_us(DWORD us) {
    usleep(static_cast<useconds_t>(us));
}

int64_t TtyAdapter::now_ns() {
    return monotonic_ns();
}

} // namespace kelvara
