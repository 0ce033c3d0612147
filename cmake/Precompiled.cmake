# Precompiled headers: nearly every translation unit includes JUCE's module headers, and parsing
# them is most of what compiling one of our files costs. Each target that many files share gets
# one precompiled header of the modules its files include, built once per target.
option(VANTROPE_PCH "Precompile the JUCE module headers (and GoogleTest's) per target" ON)

#   vantrope_precompile (<target> <header>...)
# <header> is written as in an #include: <juce_core/juce_core.h>, or a project header path.
function(vantrope_precompile target)
  if(VANTROPE_PCH)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()

# Test executables compile their files in batches: past the precompiled headers, most of what a
# test file costs is the instantiations and inline code it shares with its neighbours. A file
# whose file-local names would clash with a neighbour's is marked to compile on its own.
option(VANTROPE_UNITY_TESTS "Compile each test executable's files in batches" ON)

#   vantrope_unity_tests (<target>)
# A file marked SKIP_UNITY_BUILD_INCLUSION beside its target compiles on its own.
function(vantrope_unity_tests target)
  if(VANTROPE_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()
