# SPDX-License-Identifier: MIT
# Debian's hardening of the release build, the flags that Debian 12's
# dpkg-buildflags gives with hardening=+all: fortified libc calls, the strong
# stack protector, position-independent executables, read-only relocations
# bound at start-up, and format strings checked. What the .deb ships is built
# so; `hardening-check` in .ci/run reads them back off the installed binaries.
#
# Only the Release build: _FORTIFY_SOURCE needs optimisation (and warns
# without it), and the sanitizer builds check more than it does.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Release" OR KELVARA_SANITIZE)
    return()
endif()

# -U first: some distributions' compilers define _FORTIFY_SOURCE themselves.
add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2
    -fstack-protector-strong -Wformat -Werror=format-security)
add_link_options(LINKER:-z,relro LINKER:-z,now)

# -fPIE for executables and -pie at their link (-fPIC for libraries).
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
