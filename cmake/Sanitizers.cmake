# With ORVANTA_SANITIZE on, every target is built with ASan and UBSan, and any
# UBSan finding aborts the test that triggered it.
if(ORVANTA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -O1 -g)
  add_link_options(-fsanitize=address,undefined)
endif()
