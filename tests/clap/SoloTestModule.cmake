# The shipped processor as a .clap module whose capture gate is open from the
# start, as when a user has chosen to work solo; shared by the CLAP tests and
# the wrapper benchmark.
if(NOT TARGET clap_solo_test)
  vantrope_add_clap(clap_solo_test
    NAME "Vantrope Solo Test"
    ID "${VANTROPE_MAKER_REVERSE_DOMAIN}.gantrook.solotest.clap"
    VENDOR "Halvecrest LLC"
    URL "${VANTROPE_MAKER_URL}"
    VERSION "0.98.5"
    DESCRIPTION "The shipped processor, capturing without a session."
    FEATURES audio-effect utility
    SOURCES "${PROJECT_SOURCE_DIR}/tests/support/SoloPluginFilter.cpp"
    LINK_LIBRARIES vantrope_processor
    OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/clap-test-modules")
endif()

# The shipped MIDI processor, capturing from the start, as a .clap module.
if(NOT TARGET clap_solo_midi_test)
  vantrope_add_clap(clap_solo_midi_test
    NAME "Vantrope MIDI Solo Test"
    ID "${VANTROPE_MAKER_REVERSE_DOMAIN}.gantrook.solomiditest.clap"
    VENDOR "Halvecrest LLC"
    URL "${VANTROPE_MAKER_URL}"
    VERSION "0.98.5"
    DESCRIPTION "The shipped MIDI processor, capturing without a session."
    FEATURES instrument
    SOURCES "${PROJECT_SOURCE_DIR}/tests/support/SoloMidiPluginFilter.cpp"
    LINK_LIBRARIES vantrope_processor
    OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/clap-test-modules")
endif()
