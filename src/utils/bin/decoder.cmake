# The flight-log decoder and the failure types it throws, as a library of its
# own on Qt Core alone: the core links it, and the fuzz build takes it without
# the rest of the app. It also holds the flight data map the decoder gives and
# the fast paths for its JSON (building its rows, writing it as text), which
# read Qt's private container layout.
get_filename_component(altrova_decoder_src ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
add_library(altrova_decoder STATIC
    ${altrova_decoder_src}/utils/bin/flight_data_decoder.cpp
    ${altrova_decoder_src}/utils/bin/flight_data_decoder.h
    ${altrova_decoder_src}/utils/bin/flight_data_map.cpp
    ${altrova_decoder_src}/utils/bin/flight_data_map.h
    ${altrova_decoder_src}/utils/bin/flight_record.h
    ${altrova_decoder_src}/utils/bin/byte_view.h
    ${altrova_decoder_src}/utils/json_containers.cpp
    ${altrova_decoder_src}/utils/json_containers.h
    ${altrova_decoder_src}/utils/failures.cpp
    ${altrova_decoder_src}/utils/failures.h)
set_target_properties(altrova_decoder PROPERTIES AUTOMOC OFF)
target_include_directories(altrova_decoder PUBLIC ${altrova_decoder_src})
target_compile_options(altrova_decoder PRIVATE ${ALTROVA_WARNINGS})
target_link_libraries(altrova_decoder PUBLIC Qt6::Core PRIVATE Qt6::CorePrivate)
