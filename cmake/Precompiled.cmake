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
