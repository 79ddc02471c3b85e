# Cross-builds for 64-bit Windows with Debian's MinGW-w64 compilers (the
# -posix ones: std::thread and friends need their threading model), against
# the Qt scripts/windows builds for MinGW (AES comes from Windows itself):
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DVORIZA_MINGW_QT=<toolchain folder>
#
# The toolchain folder holds Qt: bin/ with the host moc, uic and rcc, lib/,
# plugins/. The tests run under Wine (tests/support/wine).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VORIZA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VORIZA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VORIZA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VORIZA_MINGW_TRIPLE}-windres)

if(NOT VORIZA_MINGW_QT)
    set(VORIZA_MINGW_QT "$ENV{VORIZA_MINGW_QT}")
endif()
if(NOT IS_DIRECTORY "${VORIZA_MINGW_QT}/lib/cmake/Qt5")
    message(FATAL_ERROR "VORIZA_MINGW_QT must name the folder of the Qt built for MinGW "
                        "(scripts/windows --toolchain makes one)")
endif()
set(VORIZA_MINGW_QT "${VORIZA_MINGW_QT}" CACHE PATH "Qt built for MinGW")
# Compile checks run this file again in a project of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VORIZA_MINGW_QT)

set(CMAKE_FIND_ROOT_PATH /usr/${VORIZA_MINGW_TRIPLE} ${VORIZA_MINGW_QT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Test programs and the programs built to run at build time go through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/support/wine
    ${VORIZA_MINGW_QT} ${CMAKE_BINARY_DIR}/wine)
