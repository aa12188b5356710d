// SPDX-License-Identifier: MIT
// The cable factory: which specs name a cable and which do not, and that
// the object it gives is the backend the cable spec names.
#include "cable.h"
#include "d2xx_adapter.h"
#include "face.h"
#include "golden.h"
#include "sim_run.h"

#include <gtest/gtest.h>

using namespace kelvara_test;

namespace {

constexpr DWORD kListFlags = FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER;

const std::string kSource = KELVARA_SOURCE_DIR;

} // namespace

TEST(CableSpec, SpecsThatNameNothingAreRefusedWithTheReason) {
    const struct {
        std::string spec;
        const char *says;
    } cases[] = {
        {"", "'' names no cable: use sim, sim:NAME|FILE, tty:PATH, d2xx or d2xx:SERIAL"},
        {"usb0", "'usb0' names no cable"},
        {"SIM", "'SIM' names no cable"},
        {"tty", "'tty': tty: needs the PATH of a serial port"},
        {"tty:", "'tty:': tty: needs the PATH of a serial port"},
        {"tty:/nonexistent/ttyUSB0", "'tty:/nonexistent/ttyUSB0': No such file or directory"},
        {"tty:" + kSource + "/README.md", "not a serial port"},
        {"d2xx:", "'d2xx:': d2xx: needs a SERIAL number"},
        {"sim:tractor", "'tractor': no such vehicle (built in: large, small) and no such file"},
        {"sim:", "'': no such vehicle"},
        {"sim:" + kSource + "/tests/CMakeLists.txt", "CMakeLists.txt:1: not JSON"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.spec);
        kelvara::CableSpec spec;
        std::string err = kelvara::parse_cable(c.spec, spec);
        // A substring match, so a row can give just the telling part of a message; rows built on
        // kSource have a path that differs between checkouts.
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        kelvara::Cable cable;
        // open_cable must fail with the same text as parse_cable and leave no adapter behind.
        EXPECT_EQ(kelvara::open_cable(c.spec, vehicle_config(), cable), err);
        EXPECT_EQ(cable.adapter, nullptr);
    }
}

TEST(CableSpec, SimSpecsPickTheCar) {
    const struct {
        std::string spec;
        const char *vehicle;
    } cases[] = {
        {"sim", "small"},
        {"sim:large", "large"},
        {"sim:" + kSource + "/vehicles/large.json", "large"},
    };
    // The configuration passed in names the small car, so the two large rows show that the spec
    // overrides it.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.spec);
        kelvara::Cable cable;
        ASSERT_EQ(kelvara::open_cable(c.spec, vehicle_config(), cable), "");
        ASSERT_NE(cable.sim, nullptr);
        // sim is a second pointer to the object that adapter owns, not an object of its own.
        EXPECT_EQ(cable.sim, cable.adapter.get());
        EXPECT_EQ(cable.sim->cfg().vehicle.name, c.vehicle);
    }
}

TEST(CableSpec, KelvaraRunsOverTheChosenObjectAsOverTheDefault) {
    // the global functions serve the chosen object, and the process-wide
    // world stays untouched
    vv::configure(vehicle_config("small"));
    kelvara::Cable cable;
    ASSERT_EQ(kelvara::open_cable("sim:large", vehicle_config(), cable), "");
    kelvara::use_adapter(cable.adapter.get());
    int status = -1;
    std::string out = captured([&] { status = kelvara_main(); });
    // Must be undone before cable goes out of scope, or the global functions would be left with a
    // destroyed adapter.
    kelvara::use_adapter(nullptr);
    EXPECT_EQ(out, golden("large_car"));
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(cable.sim->trace().empty());
    // The process-wide world was configured just above, so an empty trace shows the run made no
    // calls on it.
    EXPECT_TRUE(vv::trace().empty());
}

TEST(CableSpec, TtyNodeIsDeviceZeroAndTheOnlyOne) {
    // a character device that is no serial port: listed, but not opened
    kelvara::Cable cable;
    ASSERT_EQ(kelvara::open_cable("tty:/dev/null", vehicle_config(), cable), "");
    kelvara::Adapter &a = *cable.adapter;
    // Starts as "x" so that the empty string checked below must have been written by list_devices.
    char serial[64] = "x";
    // With FT_LIST_BY_INDEX the first argument is the device index itself, carried in a
    // pointer-sized value.
    EXPECT_EQ(a.list_devices(reinterpret_cast<PVOID>(0), serial, kListFlags), FT_OK);
    EXPECT_STREQ(serial, ""); // no ttyUSB port: no USB serial number
    EXPECT_EQ(a.list_devices(reinterpret_cast<PVOID>(1), serial, kListFlags), FT_DEVICE_NOT_FOUND);
    FT_HANDLE h = nullptr;
    EXPECT_EQ(a.open(1, &h), FT_DEVICE_NOT_FOUND);
    // Index 0 exists but cannot be opened, hence a different status from index 1, which names no
    // device.
    EXPECT_EQ(a.open(0, &h), FT_DEVICE_NOT_OPENED);
}

TEST(D2xxAdapter, CallsGoToTheLoadedLibrary) {
    // the stand-in library has no device: each answer is its own
    kelvara::D2xxAdapter d2xx("", KELVARA_FTD2XX_STANDIN);
    // Checked first because an adapter whose library failed to load also answers
    // FT_DEVICE_NOT_FOUND, which would let the next checks pass for the wrong reason.
    ASSERT_EQ(d2xx.error(), "");
    char serial[64];
    EXPECT_EQ(d2xx.list_devices(reinterpret_cast<PVOID>(0), serial, kListFlags),
              FT_DEVICE_NOT_FOUND);
    FT_HANDLE h = nullptr;
    EXPECT_EQ(d2xx.open(0, &h), FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(d2xx.set_baud_rate(h, 10400), FT_INVALID_HANDLE);
    // Starts at 7 so that the 0 expected below must come from the read call, even though that call
    // fails.
    DWORD n = 7;
    unsigned char buf[4];
    EXPECT_EQ(d2xx.read(h, buf, sizeof buf, &n), FT_IO_ERROR);
    EXPECT_EQ(n, 0u);
    // a serial number that no device has names no device
    kelvara::D2xxAdapter named("A1B2C3", KELVARA_FTD2XX_STANDIN);
    EXPECT_EQ(named.list_devices(reinterpret_cast<PVOID>(0), serial, kListFlags),
              FT_DEVICE_NOT_FOUND);
    EXPECT_EQ(named.open(0, &h), FT_DEVICE_NOT_FOUND);
}

// A failed load does not stop construction: the reason is kept in error() and the calls answer as
// if nothing were plugged in, so only error() tells the two cases apart.
TEST(D2xxAdapter, MissingLibraryIsAnErrorAndNoDevice) {
    kelvara::D2xxAdapter d2xx("", "/nonexistent/libftd2xx.so");
    EXPECT_NE(d2xx.error().find("cannot load /nonexistent/libftd2xx.so"), std::string::npos)
        << d2xx.error();
    char serial[64];
    EXPECT_EQ(d2xx.list_devices(reinterpret_cast<PVOID>(0), serial, kListFlags),
              FT_DEVICE_NOT_FOUND);
    FT_HANDLE h = nullptr;
    EXPECT_EQ(d2xx.open(0, &h), FT_DEVICE_NOT_FOUND);
}
