# Qt Network (and Kerberos, libproxy and the rest under it) is needed only once
# the app first connects or searches; linked, it loaded before the first frame.
# So the sockets, the resolver and the interface list are a library of their
# own that the app opens at the first of those calls (utils/network/network_module.h).
file(GLOB ALTROVA_NETWORK_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/network/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/network/*.h)
add_library(altrova_network SHARED ${ALTROVA_NETWORK_SOURCES})
target_include_directories(altrova_network PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_options(altrova_network PRIVATE ${ALTROVA_WARNINGS})
# The stream socket interface it implements is bound to the executable's own
# copy, which exports it, as for the Bluetooth module.
target_link_libraries(altrova_network PRIVATE Qt6::Core Qt6::Network)
altrova_program_module(altrova_network altrova_core ALTROVA_NETWORK BINDS_TO_PROGRAM)
