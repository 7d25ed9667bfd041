# Every symbol a module of the program (the native chart, the Bluetooth central)
# takes from the program must be one the program exports: the linker does not
# check that (the module is opened at run time), and a missing one fails only
# at the module's first use. The dynamic loader binds the module as if the
# program had opened it, without running it.
# cmake -DPROGRAM=<altrova> -DMODULE=<libaltrova_nativechart.so> -P module_binds.cmake
# What ldd -r does, with the module preloaded into the program alone: the
# program only lists its libraries after binding them all, and does not run.
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_TRACE_LOADED_OBJECTS=1 LD_WARN=yes LD_BIND_NOW=yes
    LD_PRELOAD=${MODULE} ${PROGRAM}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
get_filename_component(module_name ${MODULE} NAME)
string(REGEX MATCHALL "undefined symbol: [^\n]*" missing "${out}\n${err}")
if(NOT rc EQUAL 0 OR missing)
  list(LENGTH missing count)
  message(FATAL_ERROR "${module_name} cannot bind to ${PROGRAM} (${count} missing):\n${out}${err}")
endif()
if(NOT out MATCHES "${module_name}")
  message(FATAL_ERROR "${module_name} was not loaded:\n${out}${err}")
endif()
message(STATUS "${module_name} binds to every symbol it takes from the program")
