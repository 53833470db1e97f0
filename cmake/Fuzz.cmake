# The libFuzzer configuration (ZOLAN_FUZZ=ON, configured with clang): the
# whole tree instrumented for coverage under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the targets in fuzz/.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ZOLAN_FUZZ needs clang (configure with CXX=clang++-16 CC=clang-16)")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined
                    -g -O1)
add_link_options(-fsanitize=address,undefined)

# libstdc++ 12 offers std::expected only when __cpp_concepts reaches
# 202002L. Clang 16 implements what <expected> needs (conditionally trivial
# special members) but still reports 201907L; the macro is raised for this
# configuration only. Delete once the distribution's clang reports 202002L.
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-Wno-builtin-macro-redefined;-U__cpp_concepts;-D__cpp_concepts=202002L>")
