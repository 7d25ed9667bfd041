# The maker's web site shown in the app's information dialog (empty: no link).
set(ALTROVA_WEBSITE_URL "" CACHE STRING "Web site shown in the app information dialog")
target_compile_definitions(altrova_ui PRIVATE ALTROVA_WEBSITE_URL="${ALTROVA_WEBSITE_URL}")

# The pass phrase that unlocks beta firmware in the settings screen.
set(ALTROVA_BETA_PASSPHRASE "glidepath" CACHE STRING "Pass phrase that unlocks beta firmware in the settings")
if(ALTROVA_BETA_PASSPHRASE STREQUAL "")
  message(FATAL_ERROR "ALTROVA_BETA_PASSPHRASE must not be empty")
endif()
target_compile_definitions(altrova_ui PRIVATE ALTROVA_BETA_PASSPHRASE="${ALTROVA_BETA_PASSPHRASE}")
