/* SPDX-License-Identifier: MIT */
/* stdout_check.h - a run whose output was lost did not succeed: the check of
 * standard output at the end of the run, which kelvara and kelvara-sim share.
 *
 * stdio keeps only a flag when a write fails: it drops what it could not
 * write, and errno moves on long before the end of the run. Standard output
 * therefore goes through a stream that writes to descriptor 1 as stdio does,
 * line by line, and keeps the first failure's reason.
 *
 * A reader that goes away still ends the run at once: SIGPIPE keeps its
 * default, so the next write ends the process as it ends any filter. Only
 * where SIGPIPE is ignored does the run go on, and end in the check below. */
#ifndef KELVARA_STDOUT_CHECK_H
#define KELVARA_STDOUT_CHECK_H

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

/* The errno of the first failed write to standard output, or 0. */
inline int &stdout_write_errno(void) {
    static int first = 0;
    return first;
}

/* All of buf to descriptor 1; a short count tells stdio the write failed. */
inline ssize_t stdout_write(void *, const char *buf, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(STDOUT_FILENO, buf + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (stdout_write_errno() == 0)
                stdout_write_errno() = n < 0 ? errno : EIO;
            break;
        }
        done += (size_t)n;
    }
    return (ssize_t)done;
}

/* Closing descriptor 1 is where a file system may report a late failure. */
inline int stdout_close(void *) {
    if (close(STDOUT_FILENO) != 0 && stdout_write_errno() == 0)
        stdout_write_errno() = errno;
    return stdout_write_errno() == 0 ? 0 : EOF;
}

/* First thing in main, before anything is printed: standard output through
 * the stream that keeps the reason. Set its buffering after this. Without
 * memory for it, the C library's own stream stays, and so does the check. */
inline void watch_stdout(void) {
    static const cookie_io_functions_t io = {
        .read = nullptr, .write = stdout_write, .seek = nullptr, .close = stdout_close};
    if (FILE *f = fopencookie(nullptr, "w", io))
        stdout = f;
}

/* Last thing in main: flushes and closes standard output. Returns `status`,
 * or 1 after one line on standard error when any of it was not written. */
inline int finish_stdout(const char *program, int status) {
    bool failed = ferror(stdout) != 0;
    int close_errno = fclose(stdout) != 0 ? errno : 0;
    int reason = stdout_write_errno() != 0 ? stdout_write_errno() : close_errno;
    if (!failed && close_errno == 0 && stdout_write_errno() == 0)
        return status;
    fprintf(stderr, "%s: cannot write standard output: %s\n", program,
            reason != 0 ? strerror(reason) : "an earlier write failed");
    return 1;
}

#endif
