// SPDX-License-Identifier: MIT
// standin_tree.cpp - see standin_tree.h.
#include "standin_tree.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace kelvara_bench {

StandInTree::StandInTree(const std::string &node, const std::string &serial) {
    std::string tmpl = (fs::temp_directory_path() / "kelvara-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the string must be writable and holds the real name
    // only afterwards.
    if (mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    root_ = tmpl;
    try {
        lay_out(node, serial);
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the partial tree
        // is removed here. The error_code overload keeps a failed removal from replacing the
        // original exception.
        std::error_code ec;
        fs::remove_all(root_, ec);
        throw;
    }
}

void StandInTree::lay_out(const std::string &node, const std::string &serial) const {
    fs::path usb = fs::path(root_) / "devices" / "1-1";
    // The port lies two levels below the USB device, so idVendor and serial are found by climbing
    // from the device link's target.
    fs::path port = usb / "1-1:1.0" / "ttyUSB0";
    fs::create_directories(port);
    std::ofstream(usb / "idVendor") << "0403\n";
    std::ofstream(usb / "serial") << serial << "\n";
    fs::create_directories(class_dir() + "/ttyUSB0");
    fs::create_directory_symlink(port, class_dir() + "/ttyUSB0/device");
    fs::create_directories(dev_dir());
    fs::create_symlink(node, dev_dir() + "/ttyUSB0");
}

StandInTree::~StandInTree() {
    std::error_code ec;
    // remove_all deletes symlinks without following them, so the node behind dev/ttyUSB0 survives.
    fs::remove_all(root_, ec);
}

} // namespace kelvara_bench
