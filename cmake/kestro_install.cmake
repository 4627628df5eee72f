# What `cmake --install` puts under the prefix, and the package configuration
# that lets another project reach it all through find_package(kestro) and the
# one target kestro::kestro:
#   lib/            libkestro.a and the stand-in libraries it links
#   include/kestro/ kestro_mgr.h and the headers it includes, in one folder
#   bin/            the host `kestro`, with the parts list beside it
#   share/kestro/   the shipped data (data/ of the source tree)
#   lib/cmake/kestro/ kestroConfig.cmake, its version file and the targets
include(CMakePackageConfigHelpers)

set(KESTRO_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/kestro")
set(KESTRO_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/kestro")

# Every stand-in library (each target defined under interfaces/) goes out
# with the library that links them.
set(KESTRO_EXPORTED_TARGETS kestro)
get_property(kestro_interface_dirs DIRECTORY "${PROJECT_SOURCE_DIR}/interfaces" PROPERTY SUBDIRECTORIES)
foreach(dir IN LISTS kestro_interface_dirs)
  get_property(dir_targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  list(APPEND KESTRO_EXPORTED_TARGETS ${dir_targets})
endforeach()

# The build's include folders lie in the source and build trees; an installed
# copy has the one include folder of kestro::kestro instead.
foreach(target IN LISTS KESTRO_EXPORTED_TARGETS)
  foreach(property INTERFACE_INCLUDE_DIRECTORIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES)
    get_target_property(dirs ${target} ${property})
    if(dirs)
      list(TRANSFORM dirs REPLACE "^(.+)$" "$<BUILD_INTERFACE:\\1>")
      set_target_properties(${target} PROPERTIES ${property} "${dirs}")
    endif()
  endforeach()
endforeach()
target_include_directories(kestro INTERFACE "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
# A sanitised library links only into a program linked with the same run-time
# libraries; the build itself has them from add_link_options.
if(KESTRO_SANITIZE)
  target_link_options(kestro INTERFACE "$<INSTALL_INTERFACE:-fsanitize=address,undefined>")
endif()

install(TARGETS ${KESTRO_EXPORTED_TARGETS} EXPORT kestroTargets ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}")
install(EXPORT kestroTargets NAMESPACE kestro:: DESTINATION "${KESTRO_INSTALL_CMAKEDIR}")

# The public headers: kestro_mgr.h and whatever it includes, found at install
# time so that a new include never leaves the installed set short. The build's
# include folders are searched in the order the compiler searches them.
set(kestro_header_search)
foreach(target IN LISTS KESTRO_EXPORTED_TARGETS)
  get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  string(REGEX REPLACE "\\$<BUILD_INTERFACE:([^>]*)>" "\\1" dirs "${dirs}")
  string(REGEX REPLACE "\\$<INSTALL_INTERFACE:[^>]*>" "" dirs "${dirs}")
  list(APPEND kestro_header_search ${dirs})
endforeach()
list(REMOVE_DUPLICATES kestro_header_search)
install(CODE "include(\"${PROJECT_SOURCE_DIR}/cmake/kestro_public_headers.cmake\")
kestro_install_public_headers(\"${PROJECT_SOURCE_DIR}/kestro/api/kestro_mgr.h\"
  \"\${CMAKE_INSTALL_PREFIX}/${KESTRO_INSTALL_INCLUDEDIR}\" \"${kestro_header_search}\")")

# The host, and the parts list beside it where the library reads it (the
# module folder of a program is its own folder).
if(TARGET kestro_host)
  install(TARGETS kestro_host RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install(FILES "${KESTRO_DATA_DIR}/zav_parts.txt" DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()

# The shipped data. An installed program finds it from its own folder
# (KESTRO_DATA_DIR_FROM_BIN); a program built against the package is given
# its place by the package configuration.
install(DIRECTORY "${KESTRO_DATA_DIR}/" DESTINATION "${KESTRO_INSTALL_DATADIR}")

configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/kestroConfig.cmake.in"
                              "${PROJECT_BINARY_DIR}/kestroConfig.cmake"
                              INSTALL_DESTINATION "${KESTRO_INSTALL_CMAKEDIR}"
                              PATH_VARS KESTRO_INSTALL_DATADIR)
write_basic_package_version_file("${PROJECT_BINARY_DIR}/kestroConfigVersion.cmake"
                                 COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/kestroConfig.cmake" "${PROJECT_BINARY_DIR}/kestroConfigVersion.cmake"
        DESTINATION "${KESTRO_INSTALL_CMAKEDIR}")
