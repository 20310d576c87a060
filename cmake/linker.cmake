# Native programs are linked with LLVM's lld where the compiler can use it:
# gaugebench links in 1.0 s instead of 4.0 s with the GNU linker, and the
# ordinary build's last step is such a link.  The modules' cross build keeps
# its own linker: this file is not read there.
include(CheckLinkerFlag)
set(WEXA_LINKER "lld" CACHE STRING "the linker for native programs (-fuse-ld=...), empty for the compiler's own")
if(WEXA_LINKER)
    check_linker_flag(CXX "-fuse-ld=${WEXA_LINKER}" WEXA_LINKER_WORKS_${WEXA_LINKER})
    if(WEXA_LINKER_WORKS_${WEXA_LINKER})
        add_link_options("-fuse-ld=${WEXA_LINKER}")
    else()
        message(STATUS "the ${WEXA_LINKER} linker is not usable here; linking with the compiler's own")
    endif()
endif()
