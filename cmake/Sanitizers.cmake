# One sanitizer set for everything in the build, JUCE included, so that no
# uninstrumented code hides a race or an out-of-bounds access.
if(VANTROPE_SANITIZE STREQUAL "address")
  set(_san_flags -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
elseif(VANTROPE_SANITIZE STREQUAL "thread")
  set(_san_flags -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT VANTROPE_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VANTROPE_SANITIZE must be '', 'address' or 'thread'")
endif()

if(VANTROPE_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "VANTROPE_FUZZ needs clang")
endif()

#   vantrope_fuzz_coverage (<target>)
# Coverage for libFuzzer's guidance, only in what the fuzz targets link: the instrumentation calls
# out on every comparison, and the editor, the wrappers and the tests run slower for nothing with it.
function(vantrope_fuzz_coverage target)
  if(VANTROPE_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# Sanitizer builds are test builds: line tables give reports their file and line at a fraction of
# the compile and link cost of full debug information.
option(VANTROPE_FULL_DEBUG_INFO "Full debug information in sanitizer builds (for a debugger)" OFF)
if(_san_flags AND NOT VANTROPE_FULL_DEBUG_INFO)
  list(APPEND _san_flags -gline-tables-only)
endif()

if(_san_flags)
  add_compile_options(${_san_flags})
  string(REPLACE ";" " " _san_link "${_san_flags}")
  add_link_options(SHELL:${_san_link})
endif()
