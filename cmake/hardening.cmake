# The protections distributions expect of a program, applied to every target of every build:
# position-independent executables, full RELRO with immediate binding, the strong stack
# protector, stack clash protection, control-flow protection on x86 and fortified libc calls.
# TOLVANEX_HARDEN=OFF leaves them out (for example to compare generated code).
option(TOLVANEX_HARDEN "Build with the usual hardening flags" ON)
if(NOT TOLVANEX_HARDEN)
  return()
endif()

include(CheckCXXCompilerFlag)
include(CheckPIESupported)

# PIE: -fPIE for the objects and -pie for the executables (shared libraries are PIC anyway).
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong)
add_link_options(-Wl,-z,relro -Wl,-z,now)

check_cxx_compiler_flag(-fstack-clash-protection TOLVANEX_HAVE_STACK_CLASH)
if(TOLVANEX_HAVE_STACK_CLASH)
  add_compile_options(-fstack-clash-protection)
endif()

# Control-flow protection: every object is compiled for indirect branch tracking and the shadow
# stack, and the linker marks a program so only when all its inputs are marked. Some C
# libraries (Debian 12's glibc, for one) ship startup objects (_start, _init, _fini) without
# the mark, so the program would lose it for those three routines alone; they are plain
# call-and-return code, fit for a shadow stack, and Linux tracks no indirect branches in user
# space. For such a toolchain the program (only the program, not the tests, whose libraries
# are not compiled for it) is marked explicitly; TOLVANEX_PROGRAM_LINK_OPTIONS carries that.
set(TOLVANEX_PROGRAM_LINK_OPTIONS "")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64|i.86")
  check_cxx_compiler_flag(-fcf-protection TOLVANEX_HAVE_CF_PROTECTION)
  if(TOLVANEX_HAVE_CF_PROTECTION)
    add_compile_options(-fcf-protection)
    include(CheckLinkerFlag)
    set(CMAKE_REQUIRED_FLAGS -fcf-protection)
    check_linker_flag(CXX "LINKER:-z,cet-report=error" TOLVANEX_STARTUP_FILES_MARKED)
    if(NOT TOLVANEX_STARTUP_FILES_MARKED)
      check_linker_flag(CXX "LINKER:-z,ibt,-z,shstk" TOLVANEX_LINKER_MARKS_CET)
      if(TOLVANEX_LINKER_MARKS_CET)
        set(TOLVANEX_PROGRAM_LINK_OPTIONS "LINKER:-z,ibt,-z,shstk")
      endif()
    endif()
    unset(CMAKE_REQUIRED_FLAGS)
  endif()
endif()

# Fortified calls need the optimiser (without it the compiler warns and checks nothing), and
# the compiler may define _FORTIFY_SOURCE itself, hence undefine first. Under the sanitizers
# they are left out: the sanitizers check the same calls more closely, and the fortified
# variants would hide calls from their interceptors.
if(NOT TOLVANEX_SANITIZE)
  add_compile_options(
    "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
