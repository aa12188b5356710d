/* SPDX-License-Identifier: MIT */
/* backend.h - one adapter backend as an object: the eleven operations of
 * adapter.h and the link's sleep, with the same arguments, statuses and
 * contract. Each backend (the serial port, the virtual vehicle, the vendor
 * library) is written once as such an object; the global face (face.h)
 * serves kelvara's calls from one of them, and the tools choose one at run
 * time (cable.h).
 */
#ifndef KELVARA_BACKEND_H
#define KELVARA_BACKEND_H

#include "adapter.h"

namespace kelvara {

/* The operations of an adapter and the link's sleep, in the order of first
 * use: what traces, fault settings and time stamps name a call by. */
enum class AdapterOp {
    ListDevices,
    Open,
    SetBaudRate,
    SetDataCharacteristics,
    SetFlowControl,
    SetTimeouts,
    SetBreakOn,
    SetBreakOff,
    Read,
    Write,
    Close,
    Sleep,
};

/* "FT_ListDevices" ... "FT_Close", the names of adapter.h; "sleep". */
inline const char *adapter_op_name(AdapterOp op) {
    static const char *const names[] = {
        "FT_ListDevices",    "FT_Open",        "FT_SetBaudRate", "FT_SetDataCharacteristics",
        "FT_SetFlowControl", "FT_SetTimeouts", "FT_SetBreakOn",  "FT_SetBreakOff",
        "FT_Read",           "FT_Write",       "FT_Close",       "sleep"};
    auto i = static_cast<unsigned>(op);
    return i < sizeof names / sizeof names[0] ? names[i] : "?";
}

class Adapter {
  public:
    Adapter() = default;
    Adapter(const Adapter &) = delete;
    Adapter &operator=(const Adapter &) = delete;
    virtual ~Adapter() = default;

    virtual FT_STATUS list_devices(PVOID arg1, PVOID arg2, DWORD flags) = 0;
    virtual FT_STATUS open(int index, FT_HANDLE *handle) = 0;
    virtual FT_STATUS set_baud_rate(FT_HANDLE h, ULONG baud) = 0;
    virtual FT_STATUS set_data_characteristics(FT_HANDLE h, UCHAR bits, UCHAR stop,
                                               UCHAR parity) = 0;
    virtual FT_STATUS set_flow_control(FT_HANDLE h, USHORT flow, UCHAR xon, UCHAR xoff) = 0;
    virtual FT_STATUS set_timeouts(FT_HANDLE h, ULONG read_ms, ULONG write_ms) = 0;
    virtual FT_STATUS set_break_on(FT_HANDLE h) = 0;
    virtual FT_STATUS set_break_off(FT_HANDLE h) = 0;
    virtual FT_STATUS read(FT_HANDLE h, PVOID buf, DWORD n, DWORD *got) = 0;
    virtual FT_STATUS write(FT_HANDLE h, PVOID buf, DWORD n, DWORD *written) = 0;
    virtual FT_STATUS close(FT_HANDLE h) = 0;
    /* the link's delays, on this backend's clock */
    virtual void sleep_us(DWORD us) = 0;
    /* the time on the same clock: monotonic nanoseconds from an arbitrary
     * origin, so that a protocol's deadlines and its sleeps agree */
    virtual int64_t now_ns() = 0;
};

/* The object the global face serves while none has been chosen: defined
 * once by the backend that a program is linked with. */
Adapter &default_adapter();

} // namespace kelvara

#endif
