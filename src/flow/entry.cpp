/* SPDX-License-Identifier: MIT */
/* entry.cpp - the process entry point of kelvara. */
#include "main.h"
#include "stdout_check.h"

#include <stdio.h>

int main() {
    watch_stdout();
    /* A run lasts seconds: whoever pipes the output sees each line as it
     * happens, and nothing is lost if the process is killed. */
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return finish_stdout("kelvara", kelvara_main());
}
