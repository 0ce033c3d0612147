# The test processor as a .clap module, shared by the CLAP tests and the
# wrapper benchmark.
if(NOT TARGET clap_test_processor)
  vantrope_add_clap(clap_test_processor
    NAME "Vantrope Test Processor"
    ID "com.halvecrest.vantrope.test-processor"
    VENDOR "Halvecrest LLC"
    URL "https://halvecrest.com/test-processor"
    MANUAL_URL "https://halvecrest.com/test-processor/manual"
    SUPPORT_URL ""
    VERSION "1.2.3"
    DESCRIPTION "Logs what it hears \"as is\" — for tests."
    FEATURES audio-effect utility
    SOURCES "${CMAKE_CURRENT_LIST_DIR}/TestProcessor.cpp"
    OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/clap-test-modules")
endif()
