// SPDX-License-Identifier: MIT
// standin_tree.h - a stand-in for /sys/class/tty and /dev in a temporary
// directory whose one FTDI port, ttyUSB0, is a given node (a pty's slave),
// for a serial-port backend object pointed at it.
#pragma once

#include <string>

namespace kelvara_bench {

class StandInTree {
  public:
    // Lays out class/tty/ttyUSB0/device -> the port under its USB interface,
    // whose USB device has FTDI's vendor id and `serial`; dev/ttyUSB0 ->
    // `node`. Throws std::runtime_error when it cannot.
    StandInTree(const std::string &node, const std::string &serial);
    ~StandInTree();
    StandInTree(const StandInTree &) = delete;
    StandInTree &operator=(const StandInTree &) = delete;

    std::string class_dir() const { return root_ + "/class/tty"; }
    std::string dev_dir() const { return root_ + "/dev"; }

  private:
    void lay_out(const std::string &node, const std::string &serial) const;
    std::string root_;
};

} // namespace kelvara_bench
