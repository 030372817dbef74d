# Debian packages through CPack, one per install component: `cpack -G DEB` in the build
# folder writes them, with their dependencies computed by dpkg-shlibdeps. A component
# declares its package next to its install rules:
#
#   install(TARGETS x DESTINATION ... COMPONENT gstreamer)
#   zr_package_component(gstreamer PACKAGE gstreamer1.0-zrdtsien SECTION sound
#     SUMMARY "one line" DESCRIPTION "a paragraph" [DEPENDS "pkg (>= 1), other"])
#
# Dependencies on system libraries come from dpkg-shlibdeps; DEPENDS adds others.
#
# and the top-level CMakeLists.txt calls zr_finish_packaging() once at its end.

function(zr_package_component component)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PACKAGE;SECTION;SUMMARY;DESCRIPTION;DEPENDS" "")
  if(NOT arg_PACKAGE OR NOT arg_SUMMARY)
    message(FATAL_ERROR "zr_package_component(${component}): PACKAGE and SUMMARY are required")
  endif()
  set_property(GLOBAL APPEND PROPERTY ZR_PACKAGE_COMPONENTS ${component})
  foreach(field PACKAGE SECTION SUMMARY DESCRIPTION DEPENDS)
    set_property(GLOBAL PROPERTY ZR_PACKAGE_${component}_${field} "${arg_${field}}")
  endforeach()
endfunction()

# The paragraph in `text` broken into lines of at most 72 characters.
function(zr_wrap_text out text)
  string(REPLACE ";" "<semicolon>" text "${text}")  # kept out of the list of words
  string(REGEX REPLACE "[ \t\n]+" ";" words "${text}")
  set(result "")
  set(line "")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" length)
    if(line STREQUAL "")
      set(line "${word}")
    elseif(length GREATER 72)
      string(APPEND result "${line}\n")
      set(line "${word}")
    else()
      string(APPEND line " ${word}")
    endif()
  endforeach()
  string(REPLACE "<semicolon>" ";" result "${result}${line}")
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

macro(zr_finish_packaging)
  get_property(ZR_PACKAGE_COMPONENTS GLOBAL PROPERTY ZR_PACKAGE_COMPONENTS)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME zrdtsien)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_CONTACT "ZRDTSIEn developers <zrdtsien@localhost>")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL ${ZR_PACKAGE_COMPONENTS})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # A package with a versioned shared library carries its shlibs file (CPack notes that the
  # plugin modules, which have no SONAME, get none).
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  foreach(component IN LISTS ZR_PACKAGE_COMPONENTS)
    string(TOUPPER ${component} upper)
    foreach(field PACKAGE SECTION SUMMARY DESCRIPTION DEPENDS)
      get_property(value_${field} GLOBAL PROPERTY ZR_PACKAGE_${component}_${field})
    endforeach()
    set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${value_PACKAGE})
    if(value_SECTION)
      set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION ${value_SECTION})
    endif()
    if(value_DEPENDS)
      set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${value_DEPENDS}")
    endif()
    # The first line of the description is the summary; the paragraph follows it.
    zr_wrap_text(paragraph "${value_DESCRIPTION}")
    set(CPACK_DEBIAN_${upper}_DESCRIPTION "${value_SUMMARY}\n${paragraph}")
  endforeach()
  include(CPack)
endmacro()
