# Cross-compiles for 64-bit ARM Linux (Debian's arm64) with Debian's cross toolchain
# (crossbuild-essential-arm64), against the arm64 libraries installed through multiarch
# (dpkg --add-architecture arm64; libsdl1.2-dev:arm64 ...); see scripts/release.sh.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# Debian's name for the architecture: the hardening flags and the package are made for it.
set(LUMEVRA_DEBIAN_ARCH arm64)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
