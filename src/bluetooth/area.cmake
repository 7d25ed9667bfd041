# Qt Bluetooth is needed only once the app reaches the radio; linked, it loaded
# before the first frame. So the central over it is a library of its own that
# the app opens at its first Bluetooth call (services/ble/module_ble_central.h).
file(GLOB ALTROVA_BLUETOOTH_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/bluetooth/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/bluetooth/*.h)
add_library(altrova_bluetooth SHARED ${ALTROVA_BLUETOOTH_SOURCES})
target_include_directories(altrova_bluetooth PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_options(altrova_bluetooth PRIVATE ${ALTROVA_WARNINGS})
# The app's code it calls (the central interface, the clock, the failures) is
# bound to the executable's own copy, which exports it, as for the native chart.
target_link_libraries(altrova_bluetooth PRIVATE Qt6::Core Qt6::DBus Qt6::Bluetooth QCoro6::Core QCoro6::DBus)
altrova_program_module(altrova_bluetooth altrova_core ALTROVA_BLUETOOTH BINDS_TO_PROGRAM)
