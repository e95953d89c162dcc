# Links each of the project's static libraries whole into a program of its
# own. A real program pulls in only the objects it needs, and which ones it
# needs changes with the build type (an unoptimised build keeps calls that an
# optimised one inlines away), so a library that uses another without linking
# it may link today and fail in the next build. Linked whole, every object's
# references must be met by the library's own link interface.

function(orvel_collect_static_libraries dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(found "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    orvel_collect_static_libraries(${subdir} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(orvel_link_check)
  orvel_collect_static_libraries(${PROJECT_SOURCE_DIR} libraries)
  set(main ${PROJECT_BINARY_DIR}/link_check_main.cpp)
  file(CONFIGURE OUTPUT ${main} CONTENT "int main() { return 0; }\n")
  add_custom_target(orvel-link-check ALL)
  foreach(library IN LISTS libraries)
    set(check link-check-${library})
    add_executable(${check} ${main})
    target_link_libraries(${check} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${library}>")
    # orvel-install leaves the maker's values to the program; any choice serves.
    orvel_link_maker(${check} orvel-maker-test)
    set_target_properties(${check} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/link-check)
    add_dependencies(orvel-link-check ${check})
  endforeach()
endfunction()
