# Installs a header and every header it includes, transitively, into one
# folder. Run at install time (see kestro_install.cmake), when generated
# headers exist too.
#
# The library's own includes name headers without folders ("kestro.h"), the
# build putting every folder on the search path. In one installed folder the
# same lines still find each other, because a quoted include looks beside the
# including file first; a user includes <kestro/kestro_mgr.h>. That needs the
# names to be unique, which is checked here.
cmake_policy(VERSION 3.20)

function(kestro_install_public_headers root destination search_dirs)
  set(found "${root}")
  set(pending "${root}")
  while(pending)
    list(POP_FRONT pending file)
    get_filename_component(own_dir "${file}" DIRECTORY)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" name "${line}")
      if(name MATCHES "/")
        message(FATAL_ERROR "${file} includes \"${name}\" by a path; a public header names another by file name only")
      endif()
      set(hit "")
      foreach(dir IN ITEMS "${own_dir}" ${search_dirs})
        if(EXISTS "${dir}/${name}" AND NOT IS_DIRECTORY "${dir}/${name}")
          set(hit "${dir}/${name}")
          break()
        endif()
      endforeach()
      if(NOT hit)
        message(FATAL_ERROR "${file} includes \"${name}\", which no include folder of the library holds")
      endif()
      file(REAL_PATH "${hit}" hit)
      if(NOT hit IN_LIST found)
        list(APPEND found "${hit}")
        list(APPEND pending "${hit}")
      endif()
    endforeach()
  endwhile()

  set(names)
  foreach(file IN LISTS found)
    get_filename_component(name "${file}" NAME)
    if(name IN_LIST names)
      message(FATAL_ERROR "two public headers are named ${name}; one include folder cannot hold both")
    endif()
    list(APPEND names "${name}")
  endforeach()
  file(INSTALL DESTINATION "${destination}" TYPE FILE FILES ${found})
endfunction()
