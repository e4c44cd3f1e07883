# orvanta_warnings(target): the project's warning set; warnings are errors.
# Under Clang this includes the thread-safety analysis, which checks every
# GUARDED_BY and REQUIRES annotation (common/thread_annotations.h).
function(orvanta_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety)
  endif()
endfunction()

# orvanta_library(name sources...): one static library per subsystem.
function(orvanta_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  orvanta_warnings(${name})
endfunction()
