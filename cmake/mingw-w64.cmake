# Cross build for 64-bit Windows with Debian's mingw-w64 compilers.
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#   cmake --build build-win
#
# The -posix thread model is required: the -win32 compilers of GCC 12 have no
# std::thread. Programs are linked statically so dovrel.exe runs alone, and
# test programs run under Wine through tests/wine/run.sh, which keeps a Wine
# prefix of its own inside the build folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(DOVREL_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DOVREL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DOVREL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${DOVREL_MINGW_PREFIX}-windres)
set(CMAKE_AR ${DOVREL_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${DOVREL_MINGW_PREFIX}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP ${DOVREL_MINGW_PREFIX}-strip CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${DOVREL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything static: no libstdc++, libgcc or winpthread DLLs beside the programs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests run under Wine, each with the build folder's own prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/../tests/wine/run.sh;--prefix;${CMAKE_BINARY_DIR}/wineprefix)
