# nimbra_embed(OUT <file.cpp> NAMESPACE <ns> SYMBOL <name> FILES <f>...)
# Writes a C++ source defining `extern const std::string_view <ns>::<name>` holding the
# concatenation of FILES, byte for byte. Regenerated whenever an input changes.
function(nimbra_embed)
  cmake_parse_arguments(E "" "OUT;NAMESPACE;SYMBOL" "FILES" ${ARGN})
  add_custom_command(
    OUTPUT ${E_OUT}
    COMMAND ${CMAKE_COMMAND} -DOUT=${E_OUT} -DNS=${E_NAMESPACE} -DSYM=${E_SYMBOL}
            "-DFILES=${E_FILES}" -P ${PROJECT_SOURCE_DIR}/cmake/embed_run.cmake
    DEPENDS ${E_FILES} ${PROJECT_SOURCE_DIR}/cmake/embed_run.cmake
    VERBATIM)
endfunction()
