# orvanta_embed(target input symbol): compiles the file "input" into "target"
# as `extern const std::string_view symbol` (declared by the caller).
function(orvanta_embed target input symbol)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${symbol}_embed.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${out} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
