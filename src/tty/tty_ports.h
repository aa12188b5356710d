/* SPDX-License-Identifier: MIT */
/* tty_ports.h - finding FTDI serial ports through sysfs.
 *
 * A port is /dev/ttyUSB<n>; its USB device is FTDI's when the device's
 * idVendor is 0403. `class_dir` stands for /sys/class/tty.
 */
#ifndef KELVARA_TTY_PORTS_H
#define KELVARA_TTY_PORTS_H

#include <stddef.h>

namespace kelvara::tty {

/* The number n of a name "ttyUSB<n>", or -1 for any other name; leading
 * zeros are refused, so that the number gives back the same name.
 * Example: "ttyUSB10" -> 10, "ttyUSB01" -> -1, "ttyS0" -> -1. */
long port_number(const char *name);

/* Reads attribute `attr` of the USB device behind port ttyUSB<num> into
 * out[size], without its newline. Returns 0, or -1 when it has none. */
int usb_attr(const char *class_dir, long num, const char *attr, char *out, size_t size);

/* The number of the `index`-th FTDI port in numeric order (ttyUSB2 before
 * ttyUSB10), or -1 when there are fewer. */
long find_port(const char *class_dir, int index);

} // namespace kelvara::tty

#endif
