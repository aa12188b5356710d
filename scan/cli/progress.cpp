// SPDX-License-Identifier: MIT
// progress.cpp - see progress.h.
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace kscan {

namespace {

void put(int fd, const std::string &s) {
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n <= 0)
            return; // a message that cannot be written is not worth failing for
        done += static_cast<size_t>(n);
    }
}

size_t width(int fd) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1)
        return ws.ws_col - 1; // never the last column: some terminals wrap there
    return 79;
}

} // namespace

Progress::Progress(int fd, bool enabled) : fd_(fd), on_(enabled && isatty(fd) == 1) {}

void Progress::show(const std::string &what) {
    if (!on_ || live_)
        return;
    std::string line = what.substr(0, width(fd_));
    put(fd_, "\r\033[K" + line);
    shown_ = true;
}

void Progress::clear() {
    if (!shown_)
        return;
    put(fd_, "\r\033[K");
    shown_ = false;
}

void Progress::message(const std::string &line) {
    clear();
    if (drawn_ != nullptr && isatty(fd_) == 1) {
        // the message above the table, the table below it again
        drawn_->erase();
        put(fd_, line + "\n");
        drawn_->draw();
        return;
    }
    // the live view's line is the terminal's current one: start below it
    put(fd_, (live_ && isatty(fd_) == 1 ? "\r\033[K" : "") + line + "\n");
}

} // namespace kscan
