/* SPDX-License-Identifier: MIT */
/* tty_adapter.h - the adapter operations over a Linux serial port: an
 * FT232R on the kernel's ftdi_sio driver, or any USB serial K-line cable
 * whose driver sends a break and takes 10400 baud, without the vendor's
 * library.
 *
 * Device n is the n-th /dev/ttyUSB port, in numeric order, whose USB device
 * is FTDI's (vendor 0403); its serial number is that USB device's `serial`
 * attribute, "" when the chip has none. Given a node, device 0 is that node
 * and the only one. One port is open at a time; its handle is the object.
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
 *     the process (tty_restore.h): the K-line is never left held low.
 *
 * Statuses: FT_INVALID_HANDLE for a handle that is not the open port;
 * FT_DEVICE_NOT_FOUND for no such port; FT_DEVICE_NOT_OPENED when its node
 * cannot be opened and set up (no permission, held by another program, gone);
 * FT_IO_ERROR when the open port fails or is unplugged; FT_OTHER_ERROR for
 * arguments this backend does not support. Read and write time-outs are in
 * ms; with 0 a call never waits. The sleep is the system's.
 */
#ifndef KELVARA_TTY_ADAPTER_H
#define KELVARA_TTY_ADAPTER_H

#include "backend.h"

#include <string>

namespace kelvara {

class TtyAdapter final : public Adapter {
  public:
    /* Where the ports are found: `class_dir` stands for /sys/class/tty and
     * `dev_dir` for /dev; a non-empty `node` is the one port there is. */
    struct Places {
        std::string class_dir = "/sys/class/tty";
        std::string dev_dir = "/dev";
        std::string node;
    };
    TtyAdapter() = default;
    explicit TtyAdapter(Places places) : places_(std::move(places)) {}
    ~TtyAdapter() override;

    FT_STATUS list_devices(PVOID arg1, PVOID arg2, DWORD flags) override;
    FT_STATUS open(int index, FT_HANDLE *handle) override;
    FT_STATUS set_baud_rate(FT_HANDLE h, ULONG baud) override;
    FT_STATUS set_data_characteristics(FT_HANDLE h, UCHAR bits, UCHAR stop, UCHAR parity) override;
    FT_STATUS set_flow_control(FT_HANDLE h, USHORT flow, UCHAR xon, UCHAR xoff) override;
    FT_STATUS set_timeouts(FT_HANDLE h, ULONG read_ms, ULONG write_ms) override;
    FT_STATUS set_break_on(FT_HANDLE h) override;
    FT_STATUS set_break_off(FT_HANDLE h) override;
    FT_STATUS read(FT_HANDLE h, PVOID buf, DWORD n, DWORD *got) override;
    FT_STATUS write(FT_HANDLE h, PVOID buf, DWORD n, DWORD *written) override;
    FT_STATUS close(FT_HANDLE h) override;
    void sleep_us(DWORD us) override;
    int64_t now_ns() override;

    /* The handle of the open port, or null. */
    FT_HANDLE handle() { return fd_ >= 0 ? static_cast<FT_HANDLE>(this) : nullptr; }

  private:
    int fd_of(FT_HANDLE h) const { return h == static_cast<const void *>(this) ? fd_ : -1; }
    bool node_path(int index, std::string &path, long &num) const;

    Places places_;
    int fd_ = -1;
    ULONG read_timeout_ms_ = default_timeout_ms;
    ULONG write_timeout_ms_ = default_timeout_ms;
    /* Until FT_SetTimeouts: long enough for any byte, never forever. */
    static constexpr ULONG default_timeout_ms = 1000;
};

} // namespace kelvara

#endif
