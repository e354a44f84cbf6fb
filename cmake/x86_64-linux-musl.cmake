# Linux x64 with musl, through the cross g++ that scripts/toolchains.sh builds.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(HANDOVER_TRIPLE x86_64-linux-musl)
include(${CMAKE_CURRENT_LIST_DIR}/musl.cmake)
