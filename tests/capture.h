// SPDX-License-Identifier: MIT
// capture.h - collects what the code under test writes to standard output.
#pragma once

#include <cstdio>
#include <string>
#include <unistd.h>

namespace kelvara_test {

// Redirects file descriptor 1 into a temporary file for its lifetime; take()
// returns everything written so far, stdio buffers included.
class StdoutCapture {
  public:
    StdoutCapture() {
        std::fflush(stdout);
        file_ = std::tmpfile();
        saved_ = dup(STDOUT_FILENO);
        dup2(fileno(file_), STDOUT_FILENO);
    }
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;
    ~StdoutCapture() {
        restore();
        if (file_ != nullptr)
            std::fclose(file_);
    }

    std::string take() {
        restore();
        std::string out;
        std::rewind(file_);
        char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0)
            out.append(chunk, n);
        return out;
    }

  private:
    void restore() {
        if (saved_ < 0)
            return;
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
    }
    std::FILE *file_ = nullptr;
    int saved_ = -1;
};

// Runs `fn` and returns what it printed.
template <class Fn>
std::string captured(Fn &&fn) {
    StdoutCapture cap;
    fn();
    return cap.take();
}

} // namespace kelvara_test
