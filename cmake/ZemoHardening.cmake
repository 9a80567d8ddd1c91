# The protections Debian builds its own packages with (dpkg-buildflags with
# hardening=+all on Debian 12), for every program and library of the tree,
# the device's build included: these programs parse datagrams, XML, driver
# records and socket commands in C and C++.
#
#   fortified string and memory calls  -D_FORTIFY_SOURCE=2 (needs optimisation)
#   stack protector                     -fstack-protector-strong
#   format strings                      -Wformat -Werror=format-security
#   control-flow protection             -fcf-protection, where the target has it
#   position-independent programs       PIE
#   read-only relocations, bound now    -Wl,-z,relro -Wl,-z,now
#
# Not in the sanitizer build: its programs are not what a device gets, and
# the fortified wrappers would hide overflows from ASan's own checks.
# Included once, from the top directory, before any target.

if(ZEMO_SANITIZE)
    return()
endif()

include(CheckCCompilerFlag)
include(CheckPIESupported)

# Executables are linked as PIE (the objects are already built
# position-independent, CMAKE_POSITION_INDEPENDENT_CODE).
check_pie_supported(LANGUAGES C CXX)
if(NOT CMAKE_C_LINK_PIE_SUPPORTED OR NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
    message(FATAL_ERROR "the compiler cannot link position-independent programs")
endif()

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
# The fortified calls exist only in an optimised build; an unoptimised one
# would warn on every file instead.  An option rather than a definition:
# the libFuzzer objects take their targets' definitions, and there ASan
# does the checking.
add_compile_options($<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)

check_c_compiler_flag(-fcf-protection ZEMO_HAVE_CF_PROTECTION)
if(ZEMO_HAVE_CF_PROTECTION)
    add_compile_options(-fcf-protection)
endif()

add_link_options(LINKER:-z,relro LINKER:-z,now)
