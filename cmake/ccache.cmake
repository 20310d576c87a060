# The compiler cache: Debian's ccache, when installed, in front of the C and
# C++ compilers of this build and of the modules' cross build.  Paths under
# the source folder are hashed relative to it and the build folder is left
# out of the hash, so that a fresh clone on the same machine, or another
# build folder of the same sources, reuses what was compiled before (the
# debug information then names the folder that first compiled it).
#
#   -DWEXA_CCACHE=OFF   compiles without it
#
# The modules' reproducibility test builds them without a cache, and so does
# any cross build configured by hand: only this build hands the launcher on.
option(WEXA_CCACHE "compile through ccache where it is installed" ON)
set(WEXA_COMPILER_LAUNCHER "")
if(WEXA_CCACHE AND NOT CMAKE_C_COMPILER_LAUNCHER AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    find_program(WEXA_CCACHE_PROGRAM ccache)
    # The settings reach ccache through env(1): `cmake -E env` did the same
    # at 32 ms of processor time a compile against env's 4 (perf stat).
    find_program(WEXA_ENV_PROGRAM env)
    if(WEXA_CCACHE_PROGRAM AND WEXA_ENV_PROGRAM)
        set(WEXA_COMPILER_LAUNCHER
            ${WEXA_ENV_PROGRAM} CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=true ${WEXA_CCACHE_PROGRAM})
        set(CMAKE_C_COMPILER_LAUNCHER ${WEXA_COMPILER_LAUNCHER})
        set(CMAKE_CXX_COMPILER_LAUNCHER ${WEXA_COMPILER_LAUNCHER})
    endif()
endif()
