/* SPDX-License-Identifier: MIT */
/* main.h - the program's run, from banner to shutdown. */
#ifndef KELVARA_MAIN_H
#define KELVARA_MAIN_H

/* Runs one whole dump: banner, adapter 0 opened and configured, five-baud
 * connection, protocol check, supported-PID discovery, map, dump, close.
 * Reads no arguments and no environment; writes only to standard output.
 * Returns the process exit status: 0 after the run (also when the discovery
 * stopped early), 1 at the first failure that stops it, in which case the
 * adapter is left for the end of the process to release. */
int kelvara_main(void);

#endif
