# The string tables are generated from strings.json at build time.
set(ALTROVA_L10N_DIR ${CMAKE_CURRENT_LIST_DIR})
set(ALTROVA_L10N_OUT ${CMAKE_CURRENT_BINARY_DIR}/l10n_generated)
set(ALTROVA_L10N_LANGUAGES cs de en es fr it)
set(ALTROVA_L10N_FILES ${ALTROVA_L10N_OUT}/l10n/app_localizations.h ${ALTROVA_L10N_OUT}/l10n/app_localizations.cpp)
foreach(lang ${ALTROVA_L10N_LANGUAGES})
  list(APPEND ALTROVA_L10N_FILES
      ${ALTROVA_L10N_OUT}/l10n/app_localizations_${lang}.h
      ${ALTROVA_L10N_OUT}/l10n/app_localizations_${lang}.cpp)
endforeach()

find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_custom_command(
  OUTPUT ${ALTROVA_L10N_FILES}
  COMMAND Python3::Interpreter ${ALTROVA_L10N_DIR}/gen_l10n.py ${ALTROVA_L10N_DIR}/strings.json ${ALTROVA_L10N_OUT}
  DEPENDS ${ALTROVA_L10N_DIR}/gen_l10n.py ${ALTROVA_L10N_DIR}/strings.json ${ALTROVA_L10N_DIR}/app_localizations.h.in
  COMMENT "Generating the string tables"
  VERBATIM)
set_source_files_properties(${ALTROVA_L10N_FILES} PROPERTIES GENERATED TRUE SKIP_AUTOMOC ON SKIP_AUTOUIC ON)
target_sources(altrova_core PRIVATE ${ALTROVA_L10N_FILES})
target_include_directories(altrova_core PUBLIC ${ALTROVA_L10N_OUT})
