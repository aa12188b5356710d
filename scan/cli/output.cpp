// SPDX-License-Identifier: MIT
// output.cpp - see output.h.
#include "output.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace kscan {

// Writes text to a descriptor so that a regular file ends at a line boundary even when a write
// fails, and builds the CSV records for it. The first put notes the starting offset, and each
// whole line moves it on. If good_ is 100 and 25 of 40 bytes get out before an error, the file is
// cut back to 100. The error is kept, and later puts return false.
bool Sink::put(const std::string &text, bool whole_line) {
    if (!error_.empty())
        return false;
    if (good_ < 0) {
        struct stat sb;
        const off_t at = lseek(fd_, 0, SEEK_CUR);
        good_ = fstat(fd_, &sb) == 0 && S_ISREG(sb.st_mode) && at >= 0 ? at : 0;
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error_ = n < 0 ? std::strerror(errno) : "nothing was written";
            struct stat sb;
            if (whole_line && fstat(fd_, &sb) == 0 && S_ISREG(sb.st_mode) &&
                ftruncate(fd_, static_cast<off_t>(good_)) != 0)
                error_ += std::string("; the part of a line written could not be cut off: ") +
                          std::strerror(errno);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (whole_line)
        good_ += static_cast<long long>(text.size());
    return true;
}

std::string csv_row(const std::vector<std::string> &fields) {
    std::string row;
    for (size_t i = 0; i < fields.size(); i++) {
        const std::string &f = fields[i];
        if (i > 0)
            row += ',';
        // A field a"b becomes "a""b"; the record gets no line end here.
        if (f.find_first_of(",\"\r\n") == std::string::npos) {
            row += f;
            continue;
        }
        row += '"';
        for (char c : f)
            row += c == '"' ? std::string("\"\"") : std::string(1, c);
        row += '"';
    }
    return row;
}

} // namespace kscan
