# Linux arm64 with musl, through the cross g++ that scripts/toolchains.sh builds.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(HANDOVER_TRIPLE aarch64-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
