# Cross-compiles for 32-bit ARM Linux with hard float (Debian's armhf: ARMv7 and later) with
# Debian's cross toolchain (crossbuild-essential-armhf), against the armhf libraries installed
# through multiarch (dpkg --add-architecture armhf; libsdl1.2-dev:armhf ...); see
# scripts/release.sh.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
# Debian's name for the architecture: the hardening flags and the package are made for it.
set(LUMEVRA_DEBIAN_ARCH armhf)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
