# The flasher stub table is generated from the stub JSON files of the npm
# package esptool-js (Apache-2.0, pinned in package-lock.json; see
# src/flasher/stub/NOTICE.md). A missing file stops the build.
set(ALTROVA_STUB_JSON_DIR "${CMAKE_CURRENT_LIST_DIR}/../../node_modules/esptool-js/lib/targets/stub_flasher"
    CACHE PATH "Folder of the published flasher stub JSON files")
set(ALTROVA_STUB_JSON_FILES)
foreach(base esp32 esp32s2 esp32s3 esp32c3 esp32c2 esp32c6 esp32h2 esp32p4-rev1 esp8266)
  list(APPEND ALTROVA_STUB_JSON_FILES "${ALTROVA_STUB_JSON_DIR}/${base}.json")
  if(NOT EXISTS "${ALTROVA_STUB_JSON_DIR}/${base}.json")
    message(WARNING "Flasher stub file missing: ${ALTROVA_STUB_JSON_DIR}/${base}.json; run scripts/setup")
  endif()
endforeach()
set(ALTROVA_STUB_TABLE "${CMAKE_CURRENT_BINARY_DIR}/flasher_generated/stub_image_sources.cpp")
add_custom_command(
  OUTPUT ${ALTROVA_STUB_TABLE}
  COMMAND ${CMAKE_COMMAND} -DSTUB_DIR=${ALTROVA_STUB_JSON_DIR} -DOUT=${ALTROVA_STUB_TABLE}
          -P ${CMAKE_CURRENT_LIST_DIR}/stub/gen_stub_table.cmake
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/stub/gen_stub_table.cmake ${ALTROVA_STUB_JSON_FILES}
  COMMENT "Generating the flasher stub table"
  VERBATIM)
set_source_files_properties(${ALTROVA_STUB_TABLE} PROPERTIES GENERATED TRUE SKIP_AUTOMOC ON)
target_sources(altrova_flasher PRIVATE ${ALTROVA_STUB_TABLE})
# Tests compare the table with the files it came from.
target_compile_definitions(altrova_flasher INTERFACE ALTROVA_STUB_JSON_DIR="${ALTROVA_STUB_JSON_DIR}")
