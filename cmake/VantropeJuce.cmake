# JUCE 7.0.5 from Debian, compiled once into one static library that the engine,
# the tests and every deliverable link. JUCE's module targets are INTERFACE
# libraries that compile their sources into every consumer; linking them
# privately here and re-exporting only their include paths and definitions
# keeps that to a single compilation.
find_package(JUCE 7.0.5 CONFIG REQUIRED)

set(VANTROPE_JUCE_MODULES
  juce_core
  juce_events
  juce_data_structures
  juce_audio_basics
)

add_library(vantrope_juce STATIC)
target_compile_definitions(vantrope_juce
  PUBLIC
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STANDALONE_APPLICATION=0
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    JUCE_MODAL_LOOPS_PERMITTED=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    $<IF:$<CONFIG:Debug>,DEBUG=1;_DEBUG=1,NDEBUG=1>)

foreach(_module IN LISTS VANTROPE_JUCE_MODULES)
  target_link_libraries(vantrope_juce PRIVATE juce::${_module})
  target_compile_definitions(vantrope_juce PUBLIC JUCE_MODULE_AVAILABLE_${_module}=1)
endforeach()

target_include_directories(vantrope_juce SYSTEM PUBLIC "${JUCE_MODULES_DIR}")
find_package(Threads REQUIRED)
target_link_libraries(vantrope_juce PUBLIC Threads::Threads ${CMAKE_DL_LIBS} rt)
set_target_properties(vantrope_juce PROPERTIES
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
