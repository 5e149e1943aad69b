# Cross-building the Windows programs on Linux with MinGW-w64:
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
# The -posix compilers carry the thread model std::thread needs. Everything
# is linked statically, so zamp.exe and zampmsg.exe need only the DLLs that
# come with Windows. CTest and the run targets start the programs through
# wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZAMP_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZAMP_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZAMP_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZAMP_MINGW_PREFIX}-windres)

# Libraries and headers come from the cross prefix (and from a prefix of our
# own holding cross-built test libraries, when given), never from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ZAMP_MINGW_PREFIX} ${ZAMP_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The 64-bit loader itself: Debian's "wine" starts the 32-bit side first.
find_program(ZAMP_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(ZAMP_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${ZAMP_WINE})
endif()
