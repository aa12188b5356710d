// SPDX-License-Identifier: MIT
// output.h - where kelvara-scan writes: whole lines, each written at once;
// a write that fails is remembered and ends the run, and a file is never
// left ending in half a line.
#pragma once

#include <string>
#include <vector>

namespace kscan {

class Sink {
  public:
    explicit Sink(int fd) : fd_(fd) {}
    // Writes `text`; with `whole_line`, a failed write is cut back to the
    // end of the last whole line (a regular file). False once any write failed.
    bool put(const std::string &text, bool whole_line = true);
    bool line(const std::string &text) { return put(text + "\n"); }
    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }
    int fd() const { return fd_; }

  private:
    int fd_;
    long long good_ = -1; // offset of the end of the last whole line, -1 unknown
    std::string error_;
};

// One CSV record (RFC 4180): fields with a comma, a quote or a line break
// are quoted.
std::string csv_row(const std::vector<std::string> &fields);

} // namespace kscan
