/* SPDX-License-Identifier: MIT */
/* d2xx_adapter.cpp - see d2xx_adapter.h. */
#include "d2xx_adapter.h"

#include <dlfcn.h>
#include <stdint.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace kelvara {

namespace {
// The size includes the terminator, so at most 63 characters of a serial take part in the
// comparison and a longer `serial_` never matches.
const size_t serial_size = 64; /* FT_ListDevices' serial-number buffer */
const int max_devices = 64;    /* the serials looked through for a named one */
// Used both to make the vendor call and to recognise, by exact equality, the one kind of listing
// whose index is translated.
const DWORD by_serial = FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER;
} // namespace

// The header only declares this type, so the destructor, which needs it complete for the
// `unique_ptr`, has to be defined below it in this file.
struct D2xxAdapter::Ops {
    FT_STATUS (*list_devices)(PVOID, PVOID, DWORD);
    FT_STATUS (*open)(int, FT_HANDLE *);
    FT_STATUS (*set_baud_rate)(FT_HANDLE, ULONG);
    FT_STATUS (*set_data_characteristics)(FT_HANDLE, UCHAR, UCHAR, UCHAR);
    FT_STATUS (*set_flow_control)(FT_HANDLE, USHORT, UCHAR, UCHAR);
    FT_STATUS (*set_timeouts)(FT_HANDLE, ULONG, ULONG);
    FT_STATUS (*set_break_on)(FT_HANDLE);
    FT_STATUS (*set_break_off)(FT_HANDLE);
    FT_STATUS (*read)(FT_HANDLE, PVOID, DWORD, DWORD *);
    FT_STATUS (*write)(FT_HANDLE, PVOID, DWORD, DWORD *);
    FT_STATUS (*close)(FT_HANDLE);
};

namespace {

// `Fn` is deduced from the `Ops` member passed in. dlsym knows no signatures, so each member's
// declared type must match the library's function exactly.
template <class Fn>
bool bind(void *lib, const char *name, Fn &fn, std::string &error) {
    void *sym = dlsym(lib, name);
    if (sym == nullptr) {
        if (error.empty())
            error = std::string("libftd2xx has no ") + name;
        return false;
    }
    fn = reinterpret_cast<Fn>(sym);
    return true;
}

} // namespace

D2xxAdapter::D2xxAdapter(std::string serial, const std::string &library)
    : serial_(std::move(serial)) {
    /* the development link name, then the runtime one */
    const char *names[] = {"libftd2xx.so", "libftd2xx.so.1"};
    if (!library.empty()) {
        // RTLD_NOW makes unresolved symbols fail here instead of at a later call; RTLD_LOCAL keeps
        // the library's names from serving objects loaded afterwards.
        lib_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    } else {
        for (const char *n : names)
            if ((lib_ = dlopen(n, RTLD_NOW | RTLD_LOCAL)) != nullptr)
                break;
    }
    if (lib_ == nullptr) {
        // dlerror describes the latest failure, so with the default names this is the reason for
        // the second one. It is read before any other dl call can replace it.
        const char *why = dlerror();
        error_ = std::string("cannot load ") + (library.empty() ? "libftd2xx.so" : library) +
                 (why != nullptr ? std::string(": ") + why : std::string());
        return;
    }
    // Filled locally and moved to `ops_` only when complete: a non-null `ops_` means that every
    // pointer in it is set and `lib_` is loaded.
    auto ops = std::make_unique<Ops>();
    bool ok = bind(lib_, "FT_ListDevices", ops->list_devices, error_) &&
              bind(lib_, "FT_Open", ops->open, error_) &&
              bind(lib_, "FT_SetBaudRate", ops->set_baud_rate, error_) &&
              bind(lib_, "FT_SetDataCharacteristics", ops->set_data_characteristics, error_) &&
              bind(lib_, "FT_SetFlowControl", ops->set_flow_control, error_) &&
              bind(lib_, "FT_SetTimeouts", ops->set_timeouts, error_) &&
              bind(lib_, "FT_SetBreakOn", ops->set_break_on, error_) &&
              bind(lib_, "FT_SetBreakOff", ops->set_break_off, error_) &&
              bind(lib_, "FT_Read", ops->read, error_) &&
              bind(lib_, "FT_Write", ops->write, error_) &&
              bind(lib_, "FT_Close", ops->close, error_);
    if (!ok) {
        dlclose(lib_);
        // Cleared so that the destructor does not close the library a second time.
        lib_ = nullptr;
        return;
    }
    ops_ = std::move(ops);
}

D2xxAdapter::~D2xxAdapter() {
    // The pointers lead into the library, so they go before it is unloaded. Device handles are not
    // closed here; the caller closes them first.
    ops_.reset();
    if (lib_ != nullptr)
        dlclose(lib_);
}

// Searches afresh on each call instead of caching. With `serial_` "B" and vendor devices "A", "B",
// index 0 gives 1 and index 1 gives -1. Callers check `ops_` first.
int D2xxAdapter::vendor_index(int index) {
    if (serial_.empty())
        return index;
    if (index != 0)
        return -1;
    for (int i = 0; i < max_devices; i++) {
        char serial[serial_size] = {};
        // The index travels as the pointer's value, not as an address. The first failing call ends
        // the search, which is also how the end of the list is noticed.
        if (ops_->list_devices(reinterpret_cast<PVOID>(static_cast<uintptr_t>(i)), serial,
                               by_serial) != FT_OK)
            return -1;
        serial[serial_size - 1] = '\0';
        if (serial_ == serial)
            return i;
    }
    return -1;
}

FT_STATUS D2xxAdapter::list_devices(PVOID arg1, PVOID arg2, DWORD flags) {
    if (ops_ == nullptr)
        return FT_DEVICE_NOT_FOUND;
    if (serial_.empty() || flags != by_serial)
        return ops_->list_devices(arg1, arg2, flags);
    // The range check comes before the narrowing cast: on a 64-bit system 0x100000000 could
    // otherwise become 0 and pass for our device.
    int i = reinterpret_cast<uintptr_t>(arg1) > INT32_MAX
                ? -1
                : vendor_index(static_cast<int>(reinterpret_cast<uintptr_t>(arg1)));
    if (i < 0)
        return FT_DEVICE_NOT_FOUND;
    return ops_->list_devices(reinterpret_cast<PVOID>(static_cast<uintptr_t>(i)), arg2, flags);
}

FT_STATUS D2xxAdapter::open(int index, FT_HANDLE *handle) {
    if (ops_ == nullptr)
        return FT_DEVICE_NOT_FOUND;
    int i = vendor_index(index);
    // Naming the type gives both arms of the conditional the type FT_STATUS. Without a match
    // `*handle` is left untouched.
    return i < 0 ? FT_STATUS{FT_DEVICE_NOT_FOUND} : ops_->open(i, handle);
}

// This and the calls below pass `h` on unchanged. Without a loaded library `open` cannot have
// produced a handle, hence the invalid-handle status.
FT_STATUS D2xxAdapter::set_baud_rate(FT_HANDLE h, ULONG baud) {
    return ops_ ? ops_->set_baud_rate(h, baud) : FT_STATUS{FT_INVALID_HANDLE};
}
FT_STATUS D2xxAdapter::set_data_characteristics(FT_HANDLE h, UCHAR bits, UCHAR stop, UCHAR parity) {
    return ops_ ? ops_->set_data_characteristics(h, bits, stop, parity)
                : FT_STATUS{FT_INVALID_HANDLE};
}
FT_STATUS D2xxAdapter::set_flow_control(FT_HANDLE h, USHORT flow, UCHAR xon, UCHAR xoff) {
    return ops_ ? ops_->set_flow_control(h, flow, xon, xoff) : FT_STATUS{FT_INVALID_HANDLE};
}
FT_STATUS D2xxAdapter::set_timeouts(FT_HANDLE h, ULONG read_ms, ULONG write_ms) {
    return ops_ ? ops_->set_timeouts(h, read_ms, write_ms) : FT_STATUS{FT_INVALID_HANDLE};
}
FT_STATUS D2xxAdapter::set_break_on(FT_HANDLE h) {
    return ops_ ? ops_->set_break_on(h) : FT_STATUS{FT_INVALID_HANDLE};
}
FT_STATUS D2xxAdapter::set_break_off(FT_HANDLE h) {
    return ops_ ? ops_->set_break_off(h) : FT_STATUS{FT_INVALID_HANDLE};
}
FT_STATUS D2xxAdapter::read(FT_HANDLE h, PVOID buf, DWORD n, DWORD *got) {
    return ops_ ? ops_->read(h, buf, n, got) : FT_STATUS{FT_INVALID_HANDLE};
}
FT_STATUS D2xxAdapter::write(FT_HANDLE h, PVOID buf, DWORD n, DWORD *written) {
    return ops_ ? ops_->write(h, buf, n, written) : FT_STATUS{FT_INVALID_HANDLE};
}
FT_STATUS D2xxAdapter::close(FT_HANDLE h) {
    return ops_ ? ops_->close(h) : FT_STATUS{FT_INVALID_HANDLE};
}
void D2xxAdapter::sleep_us(DWORD us) {
    usleep(static_cast<useconds_t>(us));
}

int64_t D2xxAdapter::now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened before multiplying, so a 32-bit time_t cannot overflow: 3 s and 5 ns give
    // 3000000005. The clock ignores wall-time changes, so only differences are meaningful.
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

} // namespace kelvara
