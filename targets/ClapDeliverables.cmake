# What hosts see of the two CLAP deliverables, and the call that builds them.
set(VANTROPE_MAKER_REVERSE_DOMAIN "com.halvecrest")
set(VANTROPE_MAKER_URL "https://halvecrest.com")

set(VANTROPE_CLAP_AUDIO_IDENTITY
  NAME "Vantrope"
  ID "${VANTROPE_MAKER_REVERSE_DOMAIN}.gantrook.clap"
  VENDOR "Halvecrest LLC"
  URL "${VANTROPE_MAKER_URL}"
  VERSION "0.98.5"
  DESCRIPTION "Vantrope - async mix collaboration on your master bus."
  FEATURES audio-effect mixing utility)

# The dash after the name is U+2014 (em dash), with no space before it.
set(VANTROPE_CLAP_MIDI_IDENTITY
  NAME "Vantrope MIDI"
  ID "${VANTROPE_MAKER_REVERSE_DOMAIN}.gantrook.instrument.clap"
  VENDOR "Halvecrest LLC"
  URL "${VANTROPE_MAKER_URL}"
  VERSION "0.98.5"
  DESCRIPTION "Vantrope MIDI— load on a generator/instrument channel to capture and share MIDI."
  FEATURES instrument)

# vantrope_add_clap_deliverables(SOURCES <processor sources>...
#                                [LINK_LIBRARIES <libs>...]
#                                [MIDI_DEFINITIONS <definitions>...])
#
# Builds "Vantrope.clap" and "Vantrope MIDI.clap" in <build>/plugins from the
# sources that define createPluginFilter(); the MIDI module compiles them again
# with MIDI_DEFINITIONS (the MIDI-capture switch).
function(vantrope_add_clap_deliverables)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "" "" "SOURCES;LINK_LIBRARIES;MIDI_DEFINITIONS")
  vantrope_add_clap(vantrope_clap_audio ${VANTROPE_CLAP_AUDIO_IDENTITY}
    SOURCES ${ARG_SOURCES}
    LINK_LIBRARIES ${ARG_LINK_LIBRARIES}
    OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/plugins")
  vantrope_add_clap(vantrope_clap_midi ${VANTROPE_CLAP_MIDI_IDENTITY}
    SOURCES ${ARG_SOURCES}
    LINK_LIBRARIES ${ARG_LINK_LIBRARIES}
    COMPILE_DEFINITIONS ${ARG_MIDI_DEFINITIONS}
    OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/plugins")
endfunction()
