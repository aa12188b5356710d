// SPDX-License-Identifier: MIT
// The cable factory: which specs name a cable and which do not, and that
// the object it gives is the backend the cable spec names.
#include "cable.h"
#include "d2xx_adapter.h"
#include "face.h"
#include "golden.h"
#include "sim_run.h"
#include "tty_adapter.h"
#include "vehicle_file.h"

#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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
        {"d2xx:", "'d2xx:': d2xx: needs a SERIAL number"},
        {"sim:tractor", "'tractor': no such vehicle (built in: large, small) and no such file"},
        {"sim:", "'': no such vehicle"},
        {"sim:" + kSource + "/tests/CMakeLists.txt", "CMakeLists.txt:1: not JSON"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.spec);
        kelvara::CableSpec spec;
        std::string err = kelvara::parse_cable(c.spec, spec);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        kelvara::Cable cable;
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

TEST(CableSpec, ScanCarsAreKelvaraScansOnly) {
    ASSERT_FALSE(vv::scan_vehicles().empty());
    for (const vv::Vehicle &v : vv::scan_vehicles()) {
        SCOPED_TRACE(v.name);
        kelvara::CableSpec spec;
        ASSERT_EQ(kelvara::parse_cable("sim:" + v.name, spec, kelvara::Cars::Scan), "");
        EXPECT_EQ(spec.vehicle.name, v.name);
        EXPECT_NE(kelvara::parse_cable("sim:" + v.name, spec).find("no such vehicle"),
                  std::string::npos);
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

// What is at a tty: path is the machine's matter: the --cable argument is
// taken, and opening the cable says which path is no serial port and why.
TEST(CableSpec, TtyPathsThatAreNoSerialPortAreRefusedWhenOpened) {
    const struct {
        std::string path;
        const char *says;
    } cases[] = {
        {"/nonexistent/ttyUSB0",
         "no serial port '/nonexistent/ttyUSB0': No such file or directory"},
        {kSource + "/README.md", "/README.md' is not a serial port (not a character device)"},
        {"/dev/null", "'/dev/null' is not a serial port (no terminal device)"},
        {"/dev/zero", "'/dev/zero' is not a serial port (no terminal device)"},
        {"/dev/tty", "'/dev/tty' is not a serial port (it is the controlling terminal)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        kelvara::CableSpec spec;
        ASSERT_EQ(kelvara::parse_cable("tty:" + c.path, spec), "");
        EXPECT_EQ(spec.path, c.path);
        kelvara::Cable cable;
        std::string err = kelvara::open_cable(spec, vehicle_config(), cable);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_EQ(cable.adapter, nullptr);
    }
    // a pseudo-terminal is a terminal device like a USB serial port
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    kelvara::Cable cable;
    EXPECT_EQ(kelvara::open_cable(std::string("tty:") + ptsname(master), vehicle_config(), cable),
              "");
    EXPECT_NE(cable.adapter, nullptr);
    close(master);
}

TEST(CableSpec, TtyNodeIsDeviceZeroAndTheOnlyOne) {
    // a character device that is no serial port: listed, but not opened (the
    // factory refuses it before; the adapter holds on its own)
    kelvara::TtyAdapter::Places places;
    places.node = "/dev/null";
    kelvara::TtyAdapter tty(places);
    kelvara::Adapter &a = tty;
    char serial[64] = "x";
    EXPECT_EQ(a.list_devices(reinterpret_cast<PVOID>(0), serial, kListFlags), FT_OK);
    EXPECT_STREQ(serial, ""); // no ttyUSB port: no USB serial number
    EXPECT_EQ(a.list_devices(reinterpret_cast<PVOID>(1), serial, kListFlags), FT_DEVICE_NOT_FOUND);
    FT_HANDLE h = nullptr;
    EXPECT_EQ(a.open(1, &h), FT_DEVICE_NOT_FOUND);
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
