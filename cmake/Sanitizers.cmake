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

# A target of a sanitizer build compiled and linked as the product's Release build is, for a test
# that must see what optimisation makes of the code: the sanitizer flags above, which reach every
# target through the directory, come off it again, and the Release flags go on (without the build
# type's debug information, which the Release build does not have either).
function(vantrope_build_as_release target)
  get_target_property(compile_options ${target} COMPILE_OPTIONS)
  if(compile_options)
    list(REMOVE_ITEM compile_options ${_san_flags})
    set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS ${compile_options})
  endif()
  get_target_property(link_options ${target} LINK_OPTIONS)
  if(link_options AND _san_flags)
    list(REMOVE_ITEM link_options "SHELL:${_san_link}")
    set_property(TARGET ${target} PROPERTY LINK_OPTIONS ${link_options})
  endif()
  separate_arguments(release_flags UNIX_COMMAND "${CMAKE_CXX_FLAGS_RELEASE}")
  target_compile_options(${target} PRIVATE ${release_flags} -g0)
endfunction()
