# End-to-end tests: the built program under a private Xvfb display with a window manager.
find_program(XVFB_EXECUTABLE Xvfb)
find_program(XDOTOOL_EXECUTABLE xdotool)
find_program(DBUS_RUN_SESSION_EXECUTABLE dbus-run-session)
if(XVFB_EXECUTABLE AND XDOTOOL_EXECUTABLE AND DBUS_RUN_SESSION_EXECUTABLE AND TARGET orbel)
  foreach(name main_window settings wheel_preview)
    add_test(NAME e2e_${name}
             COMMAND ${DBUS_RUN_SESSION_EXECUTABLE} -- bash ${CMAKE_CURRENT_LIST_DIR}/${name}.sh
                     ${CMAKE_BINARY_DIR})
    set_tests_properties(e2e_${name} PROPERTIES TIMEOUT 180 LABELS e2e)
  endforeach()
endif()
