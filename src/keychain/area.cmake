# qtkeychain (over the D-Bus secret service) is used only when a beta archive's
# password is read or stored, so the piece that calls it is a library of its
# own that the app opens then; linked, it loaded before the first frame.
add_library(altrova_keychain SHARED ${CMAKE_CURRENT_SOURCE_DIR}/keychain/keychain_module.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/keychain/keychain_module.h)
target_include_directories(altrova_keychain PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_options(altrova_keychain PRIVATE ${ALTROVA_WARNINGS})
target_link_libraries(altrova_keychain PRIVATE Qt6::Core qt6keychain)
altrova_program_module(altrova_keychain altrova_ui ALTROVA_KEYCHAIN)

target_sources(altrova_ui PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/keychain/keychain_loader.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/keychain/keychain_loader.h ${CMAKE_CURRENT_SOURCE_DIR}/keychain/keychain_module.h)
