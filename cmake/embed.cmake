# wordoracle_embed(TARGET SYMBOL FILE)
#
# Links the bytes of FILE into TARGET as read-only data, without a source-code
# literal: the assembler includes the file as it stands. C++ sees
#   extern "C" const char SYMBOL_begin[], SYMBOL_end[];
# with SYMBOL_end pointing just past the last byte (a NUL byte follows it).
function(wordoracle_embed target symbol file)
  set(asm "${CMAKE_CURRENT_BINARY_DIR}/${symbol}.S")
  file(WRITE "${asm}.in"
"    .section .rodata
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
