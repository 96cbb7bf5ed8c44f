# Debian's MinGW-w64 for 64-bit Windows, with POSIX threads (std::thread and
# the C++ runtime's locks over winpthreads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(PARLINO_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PARLINO_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PARLINO_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${PARLINO_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${PARLINO_MINGW})
# Libraries, headers and packages from the target's root; programs (moc, rcc,
# the strip tool) from the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
