/* SPDX-License-Identifier: MIT */
/* d2xx_adapter.h - the vendor's libftd2xx as an adapter object, for the tools
 * that choose their cable at run time.
 *
 * The library is loaded when the object is made, and its eleven operations
 * are called through what it exports under their names: a process that also
 * defines those names itself (the global face) can hold this object too.
 * Given a serial number, device 0 is the vendor's device with that serial
 * and the only one. The sleep is the system's.
 */
#ifndef KELVARA_D2XX_ADAPTER_H
#define KELVARA_D2XX_ADAPTER_H

#include "backend.h"

#include <memory>
#include <string>

namespace kelvara {

class D2xxAdapter final : public Adapter {
  public:
    /* Loads `library` (by default the names the vendor installs it under)
     * and keeps to the device `serial` when it is not empty. */
    explicit D2xxAdapter(std::string serial = {}, const std::string &library = {});
    ~D2xxAdapter() override;

    /* "" when the library is loaded with every operation, else what failed. */
    const std::string &error() const { return error_; }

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

  private:
    struct Ops;
    /* The vendor's index of our device `index`, or -1 when there is none. */
    int vendor_index(int index);

    std::string serial_;
    std::string error_;
    void *lib_ = nullptr;
    std::unique_ptr<Ops> ops_;
};

} // namespace kelvara

#endif
