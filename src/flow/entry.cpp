/* entry.cpp - the process entry point of kelvara. */
#include "main.h"

#include <stdio.h>

int main() {
    /* A run lasts seconds: whoever pipes the output sees each line as it
     * happens, and nothing is lost if the process is killed. */
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return kelvara_main();
}
