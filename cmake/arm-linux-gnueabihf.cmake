# The device's target: 32-bit ARM hard-float Linux, Debian's armhf.
#
#   cmake -S . -B build-armhf -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
#
# Debian's cross compiler (crossbuild-essential-armhf) with the armhf
# libraries installed beside the host's ones (multiarch: dpkg
# --add-architecture armhf, then the ":armhf" -dev packages).  Built programs
# run under user-mode emulation (qemu-user): CTest puts the emulator in front
# of each test program, and the tests' helpers in front of the programs they
# start (ZEMO_TEST_EMULATOR, see ZemoTest.cmake).

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# Multiarch keeps the target's libraries under /usr/lib/arm-linux-gnueabihf
# (found through CMAKE_LIBRARY_ARCHITECTURE) and its compiler's own under
# /usr/arm-linux-gnueabihf.  Libraries, headers and package files come only
# from there; programs (python3, clang, openssl) are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must read the armhf package files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# GCC notes, for every function that passes certain structures by value,
# that their passing changed in GCC 7.1 (-Wpsabi).  That matters only when
# objects built before and after 7.1 meet; here one compiler builds every
# object, so the notes say nothing about this system and would only bury a
# real warning in the build log.
set(CMAKE_C_FLAGS_INIT -Wno-psabi)
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# No binfmt registration is assumed: every armhf program is started as
# "qemu-arm PROGRAM"; libc6:armhf provides the loader at its usual path.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-arm)

# Installed as on a Debian-based device: GNUInstallDirs picks the multiarch
# library directory only for native builds.
set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries")
