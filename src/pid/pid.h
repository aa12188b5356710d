/* SPDX-License-Identifier: MIT */
/* pid.h - decoding of OBD-II service $01 PID data into printed lines.
 *
 * Knows nothing of the link or the adapter: it is handed plain integers and
 * only prints to standard output.
 */
#ifndef KELVARA_PID_H
#define KELVARA_PID_H

#include <stdint.h>

/* One row of the decode table: which data byte or byte pair gives the raw
 * value v, an optional bit that must be set in v, the conversion
 * x = offset + v * scale, and the printf format of the row's line. */
struct pid_entry {
    int32_t pid;        /* service $01 PID; 0 only in the terminating row */
    int32_t loc;        /* 1..4: A, B, C, D; 5: A*256+B; 6: C*256+D */
    int32_t bit;        /* 0: a value row; else a mask that v must meet (a flag row) */
    const char *format; /* one int argument at most, ends with "\n" */
    double offset;
    double scale;
};

/* 186 rows, then the all-zero terminating row. Read by edit_print only; it
 * is visible here so that its integrity can be tested. */
#define PID_TABLE_ROWS 187
extern const pid_entry pid_table[PID_TABLE_ROWS];

/* Prints one line for every table row of `pid` that applies, each behind the
 * prefix "0x%02x 0x%02x%02x%02x%02x: " (pid, A, B, C, D), or the single line
 * "0x%02x 0x%02x%02x%02x%02x: ?\n" when the table has no row for `pid`.
 * Example: edit_print(0x0C, 0x1A, 0xF8, 0, 0) prints
 * "0x0c 0x1af80000: Engine RPM: 1726[rpm]\n".
 * The data bytes are 0..255. Any other int is still safe: the prefix shows it
 * as unsigned hex, byte pairs wrap to 32 bits, and a converted value beyond
 * int prints as INT_MAX or INT_MIN. */
void edit_print(int pid, int a, int b, int c, int d);

#endif
