# Shared by the musl toolchain files: the cross g++ that scripts/toolchains.sh
# builds for HANDOVER_TRIPLE, found under HANDOVER_TOOLCHAIN_ROOT (given by
# scripts/build.js as -DHANDOVER_TOOLCHAIN_ROOT=...).
set(CMAKE_SYSTEM_NAME Linux)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES HANDOVER_TOOLCHAIN_ROOT)
if(NOT HANDOVER_TOOLCHAIN_ROOT)
  message(FATAL_ERROR "HANDOVER_TOOLCHAIN_ROOT is not set: run `bash scripts/toolchains.sh ${HANDOVER_TRIPLE}` and pass its output")
endif()
set(CMAKE_C_COMPILER ${HANDOVER_TOOLCHAIN_ROOT}/bin/${HANDOVER_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${HANDOVER_TOOLCHAIN_ROOT}/bin/${HANDOVER_TRIPLE}-g++)
set(CMAKE_SYSROOT ${HANDOVER_TOOLCHAIN_ROOT}/sysroot)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test programs run here through musl's loader, which finds the toolchain's
# libstdc++ through LD_LIBRARY_PATH; arm64 ones under qemu-aarch64 with the
# sysroot as their root.
set(handover_musl_runner env LD_LIBRARY_PATH=${HANDOVER_TOOLCHAIN_ROOT}/${HANDOVER_TRIPLE}/lib64)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL aarch64)
  list(APPEND handover_musl_runner qemu-aarch64 -cpu neoverse-n1 -L ${HANDOVER_TOOLCHAIN_ROOT}/sysroot)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${handover_musl_runner})
