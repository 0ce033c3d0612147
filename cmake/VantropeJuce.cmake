# JUCE 7.0.5 from Debian, compiled once into static libraries: the engine
# modules (everything the engine, its tests and benchmarks need) and the
# interface modules that only the processor, the editor and the deliverables
# need, in two layers: devices and GUI (vantrope_juce_gui), and the plug-in
# processor modules on top (vantrope_juce_interface, which the deliverables
# link). Builds that test the engine alone (ThreadSanitizer, fuzzing,
# benchmarks) never compile the GUI.
#
# JUCE's own module targets are INTERFACE libraries that compile their sources
# into every consumer and pull in their dependencies' sources too; we compile
# each module's sources exactly once, here, and export only include paths and
# definitions.
find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

set(VANTROPE_JUCE_ENGINE_MODULES
  juce_core juce_events juce_data_structures juce_cryptography juce_audio_basics juce_audio_formats)
set(VANTROPE_JUCE_GUI_MODULES
  juce_audio_devices juce_graphics juce_gui_basics juce_gui_extra juce_opengl)
set(VANTROPE_JUCE_INTERFACE_MODULES
  juce_audio_processors juce_audio_utils)

function(vantrope_add_juce_library target)
  add_library(${target} STATIC)
  foreach(module IN LISTS ARGN)
    get_target_property(sources ${module} INTERFACE_SOURCES)
    target_sources(${target} PRIVATE ${sources})
    target_compile_definitions(${target} PUBLIC JUCE_MODULE_AVAILABLE_${module}=1)
  endforeach()
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # The sanitizer builds test our code, not the framework's: its software renderer stays
  # instrumented but is optimised, or it alone keeps a core busy for every window a test opens.
  # Only that module: optimising the others under a sanitizer costs more build time than it saves.
  if(VANTROPE_SANITIZE AND juce_graphics IN_LIST ARGN)
    get_target_property(renderer_sources juce_graphics INTERFACE_SOURCES)
    set_source_files_properties(${renderer_sources} PROPERTIES COMPILE_OPTIONS -O2)
  endif()
endfunction()

# Debian's JUCE builds against the system codecs, image libraries and zlib
# instead of bundled copies.
pkg_check_modules(JUCE_ENGINE_SYSTEM_LIBS REQUIRED IMPORTED_TARGET
  flac vorbis vorbisenc vorbisfile ogg zlib libcurl)
pkg_check_modules(JUCE_INTERFACE_SYSTEM_LIBS REQUIRED IMPORTED_TARGET
  libpng libjpeg alsa jack freetype2 fontconfig gl)

# The framework's settings for every library of it built here, apart from the build type's.
set(VANTROPE_JUCE_DEFINITIONS
  LINUX=1
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  JUCE_STANDALONE_APPLICATION=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_MODAL_LOOPS_PERMITTED=0
  JUCE_STRICT_REFCOUNTEDPOINTER=1
  JUCE_USE_CURL=1
  JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
  JUCE_WEB_BROWSER=0
  JUCE_USE_FLAC=1
  JUCE_USE_OGGVORBIS=1
  JUCE_ALSA=1
  JUCE_JACK=1
  JUCE_PLUGINHOST_LV2=0
  JUCE_PLUGINHOST_LADSPA=0)

vantrope_add_juce_library(vantrope_juce ${VANTROPE_JUCE_ENGINE_MODULES})
target_include_directories(vantrope_juce SYSTEM PUBLIC "${JUCE_MODULES_DIR}")
target_compile_definitions(vantrope_juce
  PUBLIC ${VANTROPE_JUCE_DEFINITIONS} $<IF:$<CONFIG:Debug>,DEBUG=1;_DEBUG=1,NDEBUG=1;_NDEBUG=1>)
target_link_libraries(vantrope_juce PUBLIC
  PkgConfig::JUCE_ENGINE_SYSTEM_LIBS Threads::Threads ${CMAKE_DL_LIBS} rt)
vantrope_fuzz_coverage(vantrope_juce)

vantrope_add_juce_library(vantrope_juce_gui ${VANTROPE_JUCE_GUI_MODULES})
# The standalone program's name in the JACK graph.
target_compile_definitions(vantrope_juce_gui PRIVATE JUCE_JACK_CLIENT_NAME="Vantrope")
target_link_libraries(vantrope_juce_gui PUBLIC vantrope_juce PkgConfig::JUCE_INTERFACE_SYSTEM_LIBS)

get_target_property(_vst3_includes juce_vst3_headers INTERFACE_INCLUDE_DIRECTORIES)

vantrope_add_juce_library(vantrope_juce_interface ${VANTROPE_JUCE_INTERFACE_MODULES})
target_include_directories(vantrope_juce_interface SYSTEM PRIVATE ${_vst3_includes})
target_compile_definitions(vantrope_juce_interface PUBLIC JUCE_PLUGINHOST_VST3=0)
target_link_libraries(vantrope_juce_interface PUBLIC vantrope_juce_gui)

# juce_audio_processors again, with VST3 hosting, for the tests that load the
# built plug-ins. Hosting compiles the VST3 SDK's implementation into the
# module, which would clash with the copy in a plug-in's VST3 wrapper; so a host
# links this instead of vantrope_juce_interface, and no deliverable links it.
vantrope_add_juce_library(vantrope_juce_vst3_host juce_audio_processors)
target_include_directories(vantrope_juce_vst3_host SYSTEM PUBLIC ${_vst3_includes})
target_compile_definitions(vantrope_juce_vst3_host PUBLIC JUCE_PLUGINHOST_VST3=1)
target_link_libraries(vantrope_juce_vst3_host PUBLIC vantrope_juce_gui)

# Compiled only when a target that needs them is built.
set_target_properties(vantrope_juce_gui vantrope_juce_interface vantrope_juce_vst3_host
  PROPERTIES EXCLUDE_FROM_ALL TRUE)
