# wordoracle_embed(TARGET SYMBOL FILE)
#
# Links the bytes of FILE into TARGET as read-only data, without a source-code
# literal: the assembler includes the file as it stands. C++ sees
#   extern "C" const char SYMBOL_begin[], SYMBOL_end[];
# with SYMBOL_end pointing just past the last byte (a NUL byte follows it).
#
# The object holds data only, no code, so it is as fit for indirect-branch
# tracking and shadow stacks as any: in a build with -fcf-protection the
# compiler's <cet.h> marks it so (the GNU property note), as the compiler
# marks the C++ objects. Without the note the linker takes it as unfit and
# marks the executable unfit as a whole.
function(wordoracle_embed target symbol file)
  set(asm "${CMAKE_CURRENT_BINARY_DIR}/${symbol}.S")
  file(WRITE "${asm}.in"
"#ifdef __CET__
#include <cet.h>
#endif
    .section .rodata
    .balign 64
    .global ${symbol}_begin
    .global ${symbol}_end
${symbol}_begin:
    .incbin \"${file}\"
${symbol}_end:
    .byte 0
    .section .note.GNU-stack,\"\",@progbits
")
  configure_file("${asm}.in" "${asm}" COPYONLY)
  set_source_files_properties("${asm}" TARGET_DIRECTORY ${target}
                              PROPERTIES OBJECT_DEPENDS "${file}")
  target_sources(${target} PRIVATE "${asm}")
endfunction()
