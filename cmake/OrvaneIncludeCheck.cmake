# orvane_include_check(): a build step that fails when a source includes a header of a project target
# it does not link directly. Transitive links still put that header on the include path, so the
# compiler alone does not see it; the step reads what each target links, the headers each target
# exports and the includes of each source, and names every include that only a dependency's
# dependency provides. Call it once, after every target is declared.
function(orvane_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    orvane_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(orvane_include_check)
  orvane_collect_targets(${PROJECT_SOURCE_DIR} targets)
  set(lines "")
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "STATIC_LIBRARY|INTERFACE_LIBRARY|EXECUTABLE|OBJECT_LIBRARY")
      continue()
    endif()
    get_target_property(source_dir ${t} SOURCE_DIR)
    get_target_property(sources ${t} SOURCES)
    get_target_property(headers ${t} ORVANE_HEADERS)
    get_target_property(links ${t} LINK_LIBRARIES)
    get_target_property(interface_links ${t} INTERFACE_LINK_LIBRARIES)
    get_target_property(own_dirs ${t} INCLUDE_DIRECTORIES)
    get_target_property(exported_dirs ${t} INTERFACE_INCLUDE_DIRECTORIES)
    foreach(v sources headers links interface_links own_dirs exported_dirs)
      if(NOT ${v})
        set(${v} "")
      endif()
      string(REPLACE ";" "|" ${v} "${${v}}")
    endforeach()
    string(APPEND lines "target\t${t}\t${source_dir}\t${sources}\t${headers}\t${links}\t${interface_links}\t${own_dirs}\t${exported_dirs}\n")
  endforeach()
  set(map ${CMAKE_BINARY_DIR}/include_check_targets.tsv)
  file(WRITE ${map} "${lines}")
  add_custom_target(orvane_include_check ALL
    COMMAND python3 ${PROJECT_SOURCE_DIR}/tools/check-includes ${map} ${PROJECT_SOURCE_DIR}
    COMMENT "Checking that every include is backed by a direct dependency"
    VERBATIM)
endfunction()
