# Builds frontend/ into orbel_app as a GResource bundle (prefix /orbel/frontend), so the program
# reads no file of the front end at run time.
find_program(GLIB_COMPILE_RESOURCES glib-compile-resources REQUIRED)

set(ORBEL_FRONTEND_DIR ${CMAKE_SOURCE_DIR}/frontend)
file(GLOB_RECURSE ORBEL_FRONTEND_FILES CONFIGURE_DEPENDS RELATIVE ${ORBEL_FRONTEND_DIR}
     ${ORBEL_FRONTEND_DIR}/*)
list(FILTER ORBEL_FRONTEND_FILES EXCLUDE REGEX "(^|/)\\.")

set(ORBEL_FRONTEND_ENTRIES "")
set(ORBEL_FRONTEND_DEPENDS "")
foreach(file ${ORBEL_FRONTEND_FILES})
  string(APPEND ORBEL_FRONTEND_ENTRIES "    <file>${file}</file>\n")
  list(APPEND ORBEL_FRONTEND_DEPENDS ${ORBEL_FRONTEND_DIR}/${file})
endforeach()

set(ORBEL_FRONTEND_XML ${CMAKE_BINARY_DIR}/orbel_frontend.gresource.xml)
set(ORBEL_FRONTEND_C ${CMAKE_BINARY_DIR}/orbel_frontend.c)
file(CONFIGURE OUTPUT ${ORBEL_FRONTEND_XML} @ONLY CONTENT
"<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<gresources>
  <gresource prefix=\"/orbel/frontend\">
@ORBEL_FRONTEND_ENTRIES@  </gresource>
</gresources>
")

add_custom_command(
  OUTPUT ${ORBEL_FRONTEND_C}
  COMMAND ${GLIB_COMPILE_RESOURCES} --sourcedir=${ORBEL_FRONTEND_DIR} --target=${ORBEL_FRONTEND_C}
          --generate-source --c-name orbel_frontend --manual-register ${ORBEL_FRONTEND_XML}
  DEPENDS ${ORBEL_FRONTEND_XML} ${ORBEL_FRONTEND_DEPENDS}
  COMMENT "Embedding the front end"
  VERBATIM)
target_sources(orbel_app PRIVATE ${ORBEL_FRONTEND_C})
