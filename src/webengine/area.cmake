# Qt WebEngine (with Qt Quick and Qml under it) costs a third of the start-up
# time when linked, so the one piece that uses it is a library of its own that
# the app opens when the first web page is wanted. Nothing else links it.
add_library(altrova_webengine SHARED
    ${CMAKE_CURRENT_SOURCE_DIR}/webengine/web_engine_host.cpp ${CMAKE_CURRENT_SOURCE_DIR}/webengine/web_page_host.h)
target_include_directories(altrova_webengine PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_options(altrova_webengine PRIVATE ${ALTROVA_WARNINGS})
target_link_libraries(altrova_webengine PRIVATE Qt6::WebEngineWidgets Qt6::Quick)
altrova_program_module(altrova_webengine altrova_ui ALTROVA_WEBENGINE)

target_sources(altrova_ui PRIVATE
    ${CMAKE_CURRENT_SOURCE_DIR}/webengine/web_engine_loader.cpp ${CMAKE_CURRENT_SOURCE_DIR}/webengine/web_engine_loader.h
    ${CMAKE_CURRENT_SOURCE_DIR}/webengine/web_page_host.h)
# The global share context the module needs is set through Qt's private API.
target_link_libraries(altrova_ui PRIVATE Qt6::GuiPrivate)
