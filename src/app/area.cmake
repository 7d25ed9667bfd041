# The maker's web site shown in the app's information dialog (empty: no link).
set(ALTROVA_WEBSITE_URL "" CACHE STRING "Web site shown in the app information dialog")
target_compile_definitions(altrova_ui PRIVATE ALTROVA_WEBSITE_URL="${ALTROVA_WEBSITE_URL}")
