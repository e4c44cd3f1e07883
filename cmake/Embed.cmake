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

# orvanta_embed_table(target symbol NAME FILE [NAME FILE ...]): compiles each
# FILE into "target" with orvanta_embed, and a table of them by NAME,
# declared by the caller as
#   extern const std::pair<std::string_view, std::string_view> symbol[];
#   extern const size_t symbolCount;
function(orvanta_embed_table target symbol)
  list(LENGTH ARGN n)
  math(EXPR odd "${n} % 2")
  if(n EQUAL 0 OR odd)
    message(FATAL_ERROR "orvanta_embed_table(${symbol}): expected NAME FILE pairs, got: ${ARGN}")
  endif()
  math(EXPR last "${n} / 2 - 1")
  set(decls "")
  set(rows "")
  foreach(i RANGE ${last})
    math(EXPR at "${i} * 2")
    list(GET ARGN ${at} name)
    math(EXPR at "${at} + 1")
    list(GET ARGN ${at} file)
    orvanta_embed(${target} ${file} ${symbol}_${i})
    string(APPEND decls "extern const std::string_view ${symbol}_${i};\n")
    string(APPEND rows "    {\"${name}\", ${symbol}_${i}},\n")
  endforeach()
  math(EXPR count "${last} + 1")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${symbol}_table.cpp)
  file(CONFIGURE OUTPUT ${out} CONTENT
"#include <cstddef>
#include <string_view>
#include <utility>
@decls@
extern const std::pair<std::string_view, std::string_view> @symbol@[] = {
@rows@};
extern const size_t @symbol@Count = @count@;
" @ONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()
