# The deliverables: a processor library behind JUCE's plug-in wrappers.
#
# juce_add_plugin would compile every JUCE module again into each deliverable.
# Here the modules are compiled once (VantropeJuce.cmake); a deliverable
# compiles only JUCE's wrapper translation units for its format, told who it is
# by JucePlugin_* definitions, plus its own small SOURCES, and links the
# processor library (LINK_LIBRARIES) and vantrope_juce_interface.
#
#   vantrope_add_vst3 (<target> BUNDLE_NAME <name> <identity> <parts>)
#       builds the Linux VST3 bundle "<name>.vst3/Contents/<arch>-linux/<name>.so";
#       the module exports only the VST3 entry points GetPluginFactory,
#       ModuleEntry and ModuleExit. The bundle's path is the target's
#       VANTROPE_VST3_BUNDLE property.
#   vantrope_add_standalone (<target> NAME <name> <identity> <parts>)
#       builds the program <name>: JUCE's standalone holder with ALSA and JACK.
#       It quits as on Ctrl-C when it is sent SIGTERM, so that the processor's
#       teardown runs (JUCE alone would be killed without it).
#
# <identity>, the values a host or the user sees:
#   PRODUCT_NAME <text>        plug-in or program name (default: BUNDLE_NAME or NAME)
#   DESCRIPTION <text>
#   COMPANY_NAME <text>        vendor
#   COMPANY_WEBSITE <url>
#   COMPANY_EMAIL <address>    may be left out
#   MANUFACTURER_CODE <4 chars>
#   PLUGIN_CODE <4 chars>
#   VERSION <major.minor.patch>
#   VST3_CATEGORIES <list>     VST3 only: sub-categories, joined with "|" ("Fx;Tools" gives "Fx|Tools")
#   IS_SYNTH                   flag: an instrument (VST3 class flags: simple mode supported)
#   NEEDS_MIDI_INPUT, NEEDS_MIDI_OUTPUT, IS_MIDI_EFFECT   flags
#
# <parts>:
#   SOURCES <files>            the deliverable's own translation units
#   LINK_LIBRARIES <targets>   the processor library
#   DEFINITIONS <defs>         compile definitions for this deliverable only
#   OUTPUT_DIRECTORY <folder>  where the bundle or program goes (default: the current binary folder)
#
# Variants (audio and MIDI) are one switch, not two copies of the engine. The
# processor library is compiled once and never knows which deliverable it is
# linked into: the processor takes its variant as a constructor argument.
# The one function every wrapper calls to create the processor,
# createPluginFilter, is therefore not in the processor library but in the
# deliverable's SOURCES: one small file that constructs the processor, with
# the variant picked by a definition in DEFINITIONS (e.g. VANTROPE_MIDI_VARIANT=1).
# That file is compiled once per deliverable (a few lines); everything else is
# shared. DEFINITIONS and the JucePlugin_* values reach only this deliverable's
# own translation units (its SOURCES and the JUCE wrapper files).

get_target_property(_vantrope_vst3_sdk_includes juce_vst3_headers INTERFACE_INCLUDE_DIRECTORIES)
set(_vantrope_plugin_client "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
set(_vantrope_identity_flags IS_SYNTH NEEDS_MIDI_INPUT NEEDS_MIDI_OUTPUT IS_MIDI_EFFECT)
set(_vantrope_identity_values
  PRODUCT_NAME DESCRIPTION COMPANY_NAME COMPANY_WEBSITE COMPANY_EMAIL MANUFACTURER_CODE PLUGIN_CODE VERSION)

# Four characters as the integer JUCE expects: the first one in the highest byte.
function(_vantrope_four_char_code text what out_var)
  string(LENGTH "${text}" length)
  if(NOT length EQUAL 4 OR NOT text MATCHES "^[ -~]+$")
    message(FATAL_ERROR "${what} must be four printable ASCII characters, not '${text}'")
  endif()
  string(HEX "${text}" hex)
  set(${out_var} "0x${hex}" PARENT_SCOPE)
endfunction()

# "a.b.c" as 0xAABBCC.
function(_vantrope_version_code version out_var)
  if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "VERSION must be major.minor.patch, not '${version}'")
  endif()
  math(EXPR code "(${CMAKE_MATCH_1} << 16) + (${CMAKE_MATCH_2} << 8) + ${CMAKE_MATCH_3}" OUTPUT_FORMAT HEXADECIMAL)
  set(${out_var} "${code}" PARENT_SCOPE)
endfunction()

# The JucePlugin_* definitions of one deliverable. format is VST3 or Standalone;
# the remaining arguments are the parsed identity (prefix ARG_).
function(_vantrope_plugin_definitions format out_var)
  foreach(required COMPANY_NAME MANUFACTURER_CODE PLUGIN_CODE VERSION)
    if(NOT DEFINED ARG_${required})
      message(FATAL_ERROR "a deliverable needs ${required}")
    endif()
  endforeach()

  _vantrope_four_char_code("${ARG_MANUFACTURER_CODE}" MANUFACTURER_CODE manufacturer_code)
  _vantrope_four_char_code("${ARG_PLUGIN_CODE}" PLUGIN_CODE plugin_code)
  _vantrope_version_code("${ARG_VERSION}" version_code)

  set(definitions
    JucePlugin_Name="${ARG_PRODUCT_NAME}"
    JucePlugin_Desc="${ARG_DESCRIPTION}"
    JucePlugin_Manufacturer="${ARG_COMPANY_NAME}"
    JucePlugin_ManufacturerWebsite="${ARG_COMPANY_WEBSITE}"
    JucePlugin_ManufacturerEmail="${ARG_COMPANY_EMAIL}"
    JucePlugin_ManufacturerCode=${manufacturer_code}
    JucePlugin_PluginCode=${plugin_code}
    JucePlugin_VersionString="${ARG_VERSION}"
    JucePlugin_VersionCode=${version_code}
    JucePlugin_EditorRequiresKeyboardFocus=0
    JucePlugin_Enable_ARA=0
    # Class identifiers from the manufacturer and plug-in codes; no VST2 predecessor to stand in for.
    JUCE_VST3_CAN_REPLACE_VST2=0
    JucePlugin_IsSynth=$<BOOL:${ARG_IS_SYNTH}>
    JucePlugin_WantsMidiInput=$<BOOL:${ARG_NEEDS_MIDI_INPUT}>
    JucePlugin_ProducesMidiOutput=$<BOOL:${ARG_NEEDS_MIDI_OUTPUT}>
    JucePlugin_IsMidiEffect=$<BOOL:${ARG_IS_MIDI_EFFECT}>)

  foreach(kind VST VST3 AU AUv3 AAX Standalone Unity LV2)
    if(kind STREQUAL format)
      list(APPEND definitions JucePlugin_Build_${kind}=1)
    else()
      list(APPEND definitions JucePlugin_Build_${kind}=0)
    endif()
  endforeach()

  if(format STREQUAL "VST3")
    if(NOT ARG_VST3_CATEGORIES)
      message(FATAL_ERROR "a VST3 deliverable needs VST3_CATEGORIES")
    endif()
    list(JOIN ARG_VST3_CATEGORIES "|" categories)
    list(APPEND definitions JucePlugin_Vst3Category="${categories}")
  else()
    list(APPEND definitions JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP=0)
  endif()

  set(${out_var} ${definitions} PARENT_SCOPE)
endfunction()

# Sources, definitions and libraries common to both kinds of deliverable.
function(_vantrope_configure_deliverable target format)
  _vantrope_plugin_definitions(${format} definitions)
  target_sources(${target} PRIVATE "${_vantrope_plugin_client}/juce_audio_plugin_client_utils.cpp" ${ARG_SOURCES})
  target_compile_definitions(${target} PRIVATE ${definitions} ${ARG_DEFINITIONS})
  target_link_libraries(${target} PRIVATE ${ARG_LINK_LIBRARIES} vantrope_juce_interface)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endfunction()

function(_vantrope_output_directory out_var)
  if(ARG_OUTPUT_DIRECTORY)
    set(${out_var} "${ARG_OUTPUT_DIRECTORY}" PARENT_SCOPE)
  else()
    set(${out_var} "${CMAKE_CURRENT_BINARY_DIR}" PARENT_SCOPE)
  endif()
endfunction()

function(vantrope_add_vst3 target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "${_vantrope_identity_flags}"
    "BUNDLE_NAME;OUTPUT_DIRECTORY;${_vantrope_identity_values}" "VST3_CATEGORIES;SOURCES;LINK_LIBRARIES;DEFINITIONS")
  if(NOT ARG_BUNDLE_NAME)
    message(FATAL_ERROR "vantrope_add_vst3 needs BUNDLE_NAME")
  endif()
  if(NOT DEFINED ARG_PRODUCT_NAME)
    set(ARG_PRODUCT_NAME "${ARG_BUNDLE_NAME}")
  endif()

  add_library(${target} MODULE "${_vantrope_plugin_client}/juce_audio_plugin_client_VST3.cpp")
  _vantrope_configure_deliverable(${target} VST3)
  target_include_directories(${target} SYSTEM PRIVATE ${_vantrope_vst3_sdk_includes})

  _vantrope_output_directory(output_directory)
  set(bundle "${output_directory}/${ARG_BUNDLE_NAME}.vst3")
  set(exports "${PROJECT_SOURCE_DIR}/cmake/vst3-exports.map")
  # Only the libraries the module calls: JUCE opens libjack itself when asked,
  # and a plug-in has no business loading it (or OpenGL) into every host.
  target_link_options(${target} PRIVATE "LINKER:--version-script=${exports}" "LINKER:--as-needed")
  if(NOT VANTROPE_SANITIZE AND NOT VANTROPE_FUZZ)
    # Sanitized modules leave the sanitizer runtime to the host executable.
    target_link_options(${target} PRIVATE "LINKER:--no-undefined")
  endif()
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    SUFFIX ".so"
    OUTPUT_NAME "${ARG_BUNDLE_NAME}"
    LIBRARY_OUTPUT_DIRECTORY "${bundle}/Contents/${CMAKE_SYSTEM_PROCESSOR}-linux"
    LINK_DEPENDS "${exports}"
    VANTROPE_VST3_BUNDLE "${bundle}")
endfunction()

function(vantrope_add_standalone target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "${_vantrope_identity_flags}"
    "NAME;OUTPUT_DIRECTORY;${_vantrope_identity_values}" "SOURCES;LINK_LIBRARIES;DEFINITIONS")
  if(NOT ARG_NAME)
    message(FATAL_ERROR "vantrope_add_standalone needs NAME")
  endif()
  if(NOT DEFINED ARG_PRODUCT_NAME)
    set(ARG_PRODUCT_NAME "${ARG_NAME}")
  endif()

  add_executable(${target}
    "${_vantrope_plugin_client}/juce_audio_plugin_client_Standalone.cpp"
    "${PROJECT_SOURCE_DIR}/targets/StandaloneQuitSignal.cpp")
  _vantrope_configure_deliverable(${target} Standalone)
  target_link_libraries(${target} PRIVATE vantrope_engine)
  _vantrope_output_directory(output_directory)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${ARG_NAME}"
    RUNTIME_OUTPUT_DIRECTORY "${output_directory}")
endfunction()
