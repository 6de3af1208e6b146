# libdeflate for the Windows DLL, linked in statically: Debian's source
# package at the version the native build links, fetched into the build
# tree when the build is configured (scripts/fetch-libdeflate.sh), and
# built with its own Makefile and our cross compiler.
#
# Defines the imported target tc_libdeflate_mingw.

set(TC_LIBDEFLATE_DIR ${CMAKE_BINARY_DIR}/libdeflate)
execute_process(
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/fetch-libdeflate.sh ${TC_LIBDEFLATE_DIR}
  RESULT_VARIABLE tc_fetch_result)
if(NOT tc_fetch_result EQUAL 0)
  message(FATAL_ERROR "libdeflate's source package could not be fetched (see above). "
                      "Configure with -DTILECHART_INFLATE=zlib to build the DLL with zlib.")
endif()

set(tc_libdeflate_source ${TC_LIBDEFLATE_DIR}/source)
# Only the public header is seen by our sources.
configure_file(${tc_libdeflate_source}/libdeflate.h ${TC_LIBDEFLATE_DIR}/include/libdeflate.h COPYONLY)
set(tc_libdeflate_archive ${tc_libdeflate_source}/libdeflatestatic.lib)
file(GLOB_RECURSE tc_libdeflate_inputs CONFIGURE_DEPENDS
  ${tc_libdeflate_source}/lib/*.c ${tc_libdeflate_source}/lib/*.h)
list(APPEND tc_libdeflate_inputs
  ${tc_libdeflate_source}/libdeflate.h ${tc_libdeflate_source}/common_defs.h)

# The Makefile's own optimisation flags; the machine is named so that it
# picks the mingw library name. An outer make's flags (its jobserver) mean
# nothing under ninja and are left out.
find_program(TC_MAKE NAMES make gmake REQUIRED)
add_custom_command(
  OUTPUT ${tc_libdeflate_archive}
  COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS --unset=MAKELEVEL
          ${TC_MAKE} -s -C ${tc_libdeflate_source} CC=${CMAKE_C_COMPILER} AR=${CMAKE_AR}
          TARGET_MACHINE=i686-w64-mingw32 libdeflatestatic.lib
  DEPENDS ${tc_libdeflate_inputs}
  COMMENT "Building libdeflate for i686 Windows from Debian's source package"
  VERBATIM)
add_custom_target(tc_libdeflate_mingw_build DEPENDS ${tc_libdeflate_archive})

add_library(tc_libdeflate_mingw STATIC IMPORTED GLOBAL)
set_target_properties(tc_libdeflate_mingw PROPERTIES
  IMPORTED_LOCATION ${tc_libdeflate_archive}
  INTERFACE_INCLUDE_DIRECTORIES ${TC_LIBDEFLATE_DIR}/include)
add_dependencies(tc_libdeflate_mingw tc_libdeflate_mingw_build)
