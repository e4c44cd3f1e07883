# orvanta_warnings(target): the project's warning set; warnings are errors.
function(orvanta_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# orvanta_library(name sources...): one static library per subsystem.
function(orvanta_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  orvanta_warnings(${name})
endfunction()
