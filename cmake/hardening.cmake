# Hardening: every target is built as a careful distribution builds its
# packages. Code is position-independent, with the stack protector on every
# function that holds an array or takes a local's address, stack-clash probes,
# control-flow protection and fortified C library calls; every executable is
# linked with full RELRO (relocations resolved at start-up, then made
# read-only) and a stack that is not executable.
#
# Control-flow protection (-fcf-protection) puts an endbr64 landing pad at
# every place an indirect branch may reach, and marks each object fit for
# indirect-branch tracking and shadow stacks (IBT, SHSTK: a GNU property
# note). All our own objects carry the note, the assembly that embeds the
# resource and the banner included (cmake/embed.cmake). The linker marks an
# executable only if every object in it is marked, and the C library's static
# archive and start files, and a few of libcrypto's objects, are not: so the
# executables are not marked, and a processor does not enforce either
# protection on them. The landing pads are there all the same.
#
# The self-contained executables call wordoracle_static_executable(TARGET):
# they are static position-independent executables, so their address space is
# randomised although they load no shared library.
#
# -DWORDORACLE_HARDEN=OFF builds without any of it, to measure what each part
# costs.
option(WORDORACLE_HARDEN "Build hardened executables (PIE, RELRO, stack protector, fortification)" ON)

if(WORDORACLE_HARDEN)
  add_compile_options(-fPIE -fstack-protector-strong -fstack-clash-protection -fcf-protection)
  # Fortification needs the optimiser; the sanitizers check the same calls
  # (and more) in their own builds, and replace the functions it would wrap.
  if(NOT (WORDORACLE_SANITIZE OR WORDORACLE_FUZZ))
    add_compile_options(
      "$<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<NOT:$<CONFIG:Debug>>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>")
  endif()
  add_link_options(-pie LINKER:-z,relro,-z,now LINKER:-z,noexecstack)
endif()

# wordoracle_static_executable(TARGET)
#
# Links TARGET with the C and C++ runtimes and libcrypto inside, so that it
# needs no shared library: a static position-independent executable when
# hardened, a plain static one otherwise.
# REQUIRES: not a sanitizer build (their runtimes cannot be linked statically).
#
# A static PIE relocates itself before main: some 4,000 pointers, listed one
# by one as 24-byte records in 97 KB. Packed relative relocations (DT_RELR)
# list the same in under 1 KB of bitmaps, which the executable's own copy of
# the C library reads: less to read and to fault in before main.
function(wordoracle_static_executable target)
  if(WORDORACLE_HARDEN)
    target_link_options(${target} PRIVATE -static-pie LINKER:-z,pack-relative-relocs)
  else()
    target_link_options(${target} PRIVATE -static)
  endif()
endfunction()
