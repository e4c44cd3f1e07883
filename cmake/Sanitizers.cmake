# With ORVANTA_SANITIZE on, every target is built with ASan and UBSan, and any
# UBSan finding aborts the test that triggered it.
if(ORVANTA_SANITIZE AND ORVANTA_TSAN)
  message(FATAL_ERROR "ORVANTA_SANITIZE and ORVANTA_TSAN cannot be combined")
endif()
if(ORVANTA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -O1 -g)
  # GCC's flow analysis gives false maybe-uninitialized warnings under the
  # sanitizers' instrumentation (in the standard library's own headers).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  add_link_options(-fsanitize=address,undefined)
endif()

# With ORVANTA_TSAN on, every target is built with ThreadSanitizer; a data
# race makes the test that ran into it fail (TSAN_OPTIONS in ./test.sh).
if(ORVANTA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -O1 -g)
  add_link_options(-fsanitize=thread)
endif()
