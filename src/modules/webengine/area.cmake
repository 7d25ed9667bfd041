# The program's one module: Qt WebEngine (with Qt Quick, Qml and some seventy
# libraries under it), linked, added more than twice the app's own start time
# before the first window (README, "Program modules"). So the one piece that
# uses it is a library of its own that the app opens when the first web page
# is wanted. Nothing else links it.
set(ALTROVA_WEBENGINE_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(altrova_webengine SHARED
    ${ALTROVA_WEBENGINE_DIR}/web_engine_host.cpp ${ALTROVA_WEBENGINE_DIR}/web_page_host.h)
target_include_directories(altrova_webengine PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_options(altrova_webengine PRIVATE ${ALTROVA_WARNINGS})
target_link_libraries(altrova_webengine PRIVATE Qt6::WebEngineWidgets Qt6::Quick Qt6::QuickWidgets)
altrova_program_module(altrova_webengine altrova_ui ALTROVA_WEBENGINE)

target_sources(altrova_ui PRIVATE
    ${ALTROVA_WEBENGINE_DIR}/web_engine_loader.cpp ${ALTROVA_WEBENGINE_DIR}/web_engine_loader.h
    ${ALTROVA_WEBENGINE_DIR}/web_page_host.h)
# The global share context the module needs is set through Qt's private API.
target_link_libraries(altrova_ui PRIVATE Qt6::GuiPrivate)
