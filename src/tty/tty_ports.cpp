/* SPDX-License-Identifier: MIT */
/* tty_ports.cpp - see tty_ports.h. */
#include "tty_ports.h"

#include <algorithm>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace kelvara::tty {

namespace {
const char ftdi_vendor[] = "0403";
const char port_prefix[] = "ttyUSB";
const size_t max_ports = 512; /* usb-serial's minor numbers */
} // namespace

long port_number(const char *name) {
    const size_t plen = sizeof port_prefix - 1;
    if (strncmp(name, port_prefix, plen) != 0)
        return -1;
    const char *d = name + plen;
    // A lone "0" passes because the character after it ends the name, so ttyUSB0 is a port and
    // ttyUSB00 is not.
    if (*d == '\0' || (d[0] == '0' && d[1] != '\0'))
        return -1;
    long n = 0;
    for (; *d != '\0'; d++) {
        // The bound is tested before the next digit goes in, so seven digits (9999999) still pass,
        // an eighth is refused and n cannot overflow.
        if (*d < '0' || *d > '9' || n > 999999)
            return -1;
        n = n * 10 + (*d - '0');
    }
    return n;
}

/* <class>/ttyUSBn/device is the usb-serial port; its parent is the USB
 * interface, and the interface's parent the USB device. */
int usb_attr(const char *class_dir, long num, const char *attr, char *out, size_t size) {
    char path[PATH_MAX];
    // The ".." steps count from where the device link leads, not from class_dir, so the path must
    // reach the kernel unshortened.
    int len =
        snprintf(path, sizeof path, "%s/%s%ld/device/../../%s", class_dir, port_prefix, num, attr);
    if (len < 0 || (size_t)len >= sizeof path)
        return -1;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t r;
    // One byte stays free for the terminator, so size must be at least 1: a size of 0 would wrap
    // round to a huge count.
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

long find_port(const char *class_dir, int index) {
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
        // Once nums is full, further entries are read but dropped.
        if (n < 0 || count == max_ports)
            continue;
        if (usb_attr(class_dir, n, "idVendor", vendor, sizeof vendor) != 0 ||
            strcmp(vendor, ftdi_vendor) != 0)
            continue;
        nums[count++] = n;
    }
    closedir(dir);
    if ((size_t)index >= count)
        return -1;
    // readdir gives no useful order. With ports 10 and 2 found, index 0 is 2 and index 1 is 10.
    std::sort(nums, nums + count);
    return nums[index];
}

} // namespace kelvara::tty
