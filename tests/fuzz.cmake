# The libFuzzer targets (ALTROVA_FUZZ=ON, the `fuzz` preset): one per parser of
# outside input, each in tests/<area>/fuzz/fuzz_<name>.cpp with its seeds in
# tests/<area>/fuzz/<name>/. They link the decoder and a small library of the
# app's pure sources, built with clang's sanitizers; nothing of the UI.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "ALTROVA_FUZZ needs clang (use the fuzz preset)")
endif()

set(altrova_sanitizers -fsanitize=address,undefined -fno-sanitize-recover=all)
# The libraries are instrumented for coverage; only the targets get libFuzzer's main.
set(altrova_fuzz_library_options -O1 -g -fsanitize=fuzzer-no-link ${altrova_sanitizers})
target_compile_options(altrova_decoder PRIVATE ${altrova_fuzz_library_options})

set(altrova_src ${CMAKE_CURRENT_LIST_DIR}/../src)
add_library(altrova_fuzz_parsers STATIC
    ${altrova_src}/utils/http/http_response_parser.cpp
    ${altrova_src}/utils/http/http_failure.cpp
    ${altrova_src}/utils/http/raw_reply.cpp
    ${altrova_src}/utils/http/form_encoding.cpp
    ${altrova_src}/utils/bin/flight_list_csv.cpp
    ${altrova_src}/utils/debug_print.cpp
    ${altrova_src}/utils/redact.cpp
    ${altrova_src}/utils/json_text.cpp
    ${altrova_src}/utils/visible_controls.cpp
    ${altrova_src}/utils/formatters.cpp
    ${altrova_src}/utils/flight_times.cpp
    ${altrova_src}/utils/logger_fields.cpp
    ${altrova_src}/utils/locale_patterns.cpp
    ${altrova_src}/utils/archive/firmware_archive.cpp
    ${altrova_src}/utils/archive/flavor_folders.cpp
    ${altrova_src}/utils/archive/ui_image_pick.cpp
    ${altrova_src}/services/device/device_status_rules.cpp
    ${altrova_src}/services/device/altrova_config_text.cpp
    ${altrova_src}/services/device/settings_forms.cpp
    ${altrova_src}/services/ble/ble_reply_deframer.cpp
    ${altrova_src}/services/ble/ble_reply_readers.cpp
    ${altrova_src}/services/competition/competition.cpp
    ${altrova_src}/services/competition/competition_status.cpp
    ${altrova_src}/services/competition/flight_score.cpp
    ${altrova_src}/flows/flights/flight_rules.cpp
    ${altrova_src}/flows/maintenance/altrova_settings_rules.cpp
    ${altrova_src}/flows/maintenance/wifi_setup_rules.cpp
    ${altrova_src}/flasher/flasher_exception.cpp
    ${altrova_src}/flasher/protocol/slip.cpp
    ${altrova_src}/flasher/protocol/commands.cpp
    ${altrova_src}/flasher/loader/partition_table.cpp
    ${altrova_src}/flasher/models/partition.cpp
    ${altrova_src}/flasher/models/chip_report.cpp
    ${altrova_src}/flasher/models/map_reading.cpp)
set_target_properties(altrova_fuzz_parsers PROPERTIES AUTOMOC OFF)
target_include_directories(altrova_fuzz_parsers PUBLIC ${altrova_src})
target_include_directories(altrova_fuzz_parsers PRIVATE ${HTTP_PARSER_INCLUDE_DIR})
target_compile_options(altrova_fuzz_parsers PRIVATE ${ALTROVA_WARNINGS} ${altrova_fuzz_library_options})
target_link_libraries(altrova_fuzz_parsers PUBLIC altrova_decoder Qt6::Core nlohmann_json::nlohmann_json)
target_link_libraries(altrova_fuzz_parsers PRIVATE ${ALTROVA_HTTP_PARSER_LIBRARY} LibArchive::LibArchive)
# The Bluetooth readers' header declares the command classes; their headers need QCoro's.
find_package(QCoro6 QUIET COMPONENTS Core)
if(TARGET QCoro6::Core)
  target_include_directories(altrova_fuzz_parsers PUBLIC
      $<TARGET_PROPERTY:QCoro6::Core,INTERFACE_INCLUDE_DIRECTORIES>)
endif()

# Every target with its seed folder, one per line, for scripts/fuzz.
set(ALTROVA_FUZZ_LIST ${CMAKE_BINARY_DIR}/fuzz_targets.txt)
file(WRITE ${ALTROVA_FUZZ_LIST} "")

# altrova_add_fuzzer(<name> <source> <seed folder>): the target <name>_fuzz.
function(altrova_add_fuzzer name source corpus)
  add_executable(${name}_fuzz ${source})
  set_target_properties(${name}_fuzz PROPERTIES AUTOMOC OFF RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_compile_options(${name}_fuzz PRIVATE ${ALTROVA_WARNINGS} -O1 -g -fsanitize=fuzzer ${altrova_sanitizers})
  target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer ${altrova_sanitizers})
  target_include_directories(${name}_fuzz PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(${name}_fuzz PRIVATE altrova_fuzz_parsers)
  file(APPEND ${ALTROVA_FUZZ_LIST} "${name}_fuzz ${corpus}\n")
endfunction()

file(GLOB altrova_fuzz_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*/fuzz/fuzz_*.cpp)
foreach(source ${altrova_fuzz_sources})
  get_filename_component(folder ${source} DIRECTORY)
  get_filename_component(name ${source} NAME_WE)
  string(REGEX REPLACE "^fuzz_" "" name ${name})
  altrova_add_fuzzer(${name} ${source} ${folder}/${name})
endforeach()
