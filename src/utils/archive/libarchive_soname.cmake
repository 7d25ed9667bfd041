# The name the loader opens is the library's own soname (libarchive.so.13 on
# Debian): the bare libarchive.so comes only with the development package.
function(altrova_libarchive_soname out)
  set(soname "")
  get_filename_component(file "${LibArchive_LIBRARIES}" REALPATH)
  if(CMAKE_OBJDUMP AND EXISTS "${file}")
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p "${file}" OUTPUT_VARIABLE dump ERROR_QUIET)
    if(dump MATCHES "SONAME +([^ \n]+)")
      set(soname "${CMAKE_MATCH_1}")
    endif()
  endif()
  set(${out} "${soname}" PARENT_SCOPE)
endfunction()
