# Generates the stub image table from the published stub JSON files.
# Inputs: STUB_DIR (folder of the JSON files), OUT (the .cpp to write).
# Only entry, text_start, text, data_start and data are read; other keys are ignored.

set(stubs
    "ESP32=esp32"
    "ESP32-S2=esp32s2"
    "ESP32-S3=esp32s3"
    "ESP32-C3=esp32c3"
    "ESP32-C2=esp32c2"
    "ESP32-C6=esp32c6"
    "ESP32-H2=esp32h2"
    "ESP32-P4=esp32p4-rev1"
    "ESP8266=esp8266")

set(body "")
set(count 0)
foreach(pair ${stubs})
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 chip)
  list(GET parts 1 base)
  set(file "${STUB_DIR}/${base}.json")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "Flasher stub file missing: ${file} (run scripts/setup to install the npm packages)")
  endif()
  file(READ "${file}" json)
  foreach(key entry text_start data_start text data)
    string(JSON value ERROR_VARIABLE error GET "${json}" ${key})
    if(error)
      message(FATAL_ERROR "Flasher stub file ${file}: no \"${key}\" (${error})")
    endif()
    set(${key} "${value}")
  endforeach()
  foreach(key entry text_start data_start)
    if(NOT ${key} MATCHES "^[0-9]+$")
      message(FATAL_ERROR "Flasher stub file ${file}: \"${key}\" is not a number")
    endif()
  endforeach()
  foreach(key text data)
    if(NOT ${key} MATCHES "^[A-Za-z0-9+/=]*$")
      message(FATAL_ERROR "Flasher stub file ${file}: \"${key}\" is not Base64 text")
    endif()
  endforeach()
  string(APPEND body "    {\"${chip}\", \"${base}.json\", ${entry}u, ${text_start}u,\n     \"${text}\",\n     ${data_start}u,\n     \"${data}\"},\n")
  math(EXPR count "${count} + 1")
endforeach()

set(content "// Generated from the published flasher stub images; do not edit.\n#include \"flasher/stub/stub_image_sources.h\"\n\nconst StubImageSource kStubImageSources[] = {\n${body}};\n\nconst int kStubImageSourceCount = ${count};\n")
file(WRITE "${OUT}.tmp" "${content}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
