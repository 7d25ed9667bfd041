# The chart web page: our five files from assets/js and the charting library
# copied unchanged from the pinned npm package, all under :/assets/js.
set(ALTROVA_PLOTLY_DIST ${CMAKE_CURRENT_SOURCE_DIR}/../node_modules/plotly.js-dist-min/plotly.min.js)
if(NOT EXISTS ${ALTROVA_PLOTLY_DIST})
  message(FATAL_ERROR "${ALTROVA_PLOTLY_DIST} is missing: run scripts/setup")
endif()
set(ALTROVA_CHART_PAGE_DIR ${CMAKE_CURRENT_BINARY_DIR}/chart_page)
set(ALTROVA_CHART_PAGE_FILES "")
foreach(page_file plotly.html plot_flight.js decimate.js webview_communication.js plotly.css)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/../assets/js/${page_file}
      ${ALTROVA_CHART_PAGE_DIR}/assets/js/${page_file} COPYONLY)
  list(APPEND ALTROVA_CHART_PAGE_FILES ${ALTROVA_CHART_PAGE_DIR}/assets/js/${page_file})
endforeach()
configure_file(${ALTROVA_PLOTLY_DIST} ${ALTROVA_CHART_PAGE_DIR}/assets/js/plotly-2.35.2.min.js COPYONLY)
list(APPEND ALTROVA_CHART_PAGE_FILES ${ALTROVA_CHART_PAGE_DIR}/assets/js/plotly-2.35.2.min.js)
qt_add_resources(altrova_ui "chart_page" PREFIX "/" BASE ${ALTROVA_CHART_PAGE_DIR}
    FILES ${ALTROVA_CHART_PAGE_FILES})
