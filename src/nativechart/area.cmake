# QCustomPlot and the Qt PrintSupport it links are used by the native chart
# only, which most users never open; linked, both load before the first frame.
# So the native chart screen is a library of its own that the app opens with
# the first native chart (nativechart/native_chart_loader.h).
file(GLOB ALTROVA_NATIVECHART_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/nativechart/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/nativechart/*.h)
set(ALTROVA_NATIVECHART_LOADER
    ${CMAKE_CURRENT_SOURCE_DIR}/nativechart/native_chart_loader.cpp ${CMAKE_CURRENT_SOURCE_DIR}/nativechart/native_chart_loader.h)
list(REMOVE_ITEM ALTROVA_NATIVECHART_SOURCES ${ALTROVA_NATIVECHART_LOADER})
add_library(altrova_nativechart SHARED ${ALTROVA_NATIVECHART_SOURCES})
target_include_directories(altrova_nativechart PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}
    $<TARGET_PROPERTY:altrova_core,INTERFACE_INCLUDE_DIRECTORIES>
    $<TARGET_PROPERTY:nlohmann_json::nlohmann_json,INTERFACE_INCLUDE_DIRECTORIES>)
# The string tables' headers are generated with the core.
add_dependencies(altrova_nativechart altrova_core)
target_compile_options(altrova_nativechart PRIVATE ${ALTROVA_WARNINGS})
# The app's code it calls (services, theme, texts, widgets) is bound to the
# executable's own copy, which exports it: linking altrova_ui here would make
# a second copy of its statics and meta-objects. Only shared libraries, which
# are one copy per process, are linked.
# Its tests use QCustomPlot too.
target_link_libraries(altrova_nativechart PUBLIC QCustomPlotQt6::QCustomPlotQt6)
target_link_libraries(altrova_nativechart PRIVATE Qt6::Widgets Qt6::Svg Qt6::DBus QCoro6::Core QCoro6::DBus)
altrova_program_module(altrova_nativechart altrova_ui ALTROVA_NATIVECHART BINDS_TO_PROGRAM)

target_sources(altrova_ui PRIVATE ${ALTROVA_NATIVECHART_LOADER} ${CMAKE_CURRENT_SOURCE_DIR}/nativechart/native_chart_module.h)
