# End-to-end tests: the built program under a private Xvfb display with a window manager.
find_program(XVFB_EXECUTABLE Xvfb)
find_program(XDOTOOL_EXECUTABLE xdotool)
find_program(DBUS_RUN_SESSION_EXECUTABLE dbus-run-session)
if(XVFB_EXECUTABLE AND XDOTOOL_EXECUTABLE AND DBUS_RUN_SESSION_EXECUTABLE AND TARGET orbel)
  foreach(name main_window settings)
    add_test(NAME e2e_${name}
             COMMAND ${DBUS_RUN_SESSION_EXECUTABLE} -- bash ${CMAKE_CURRENT_LIST_DIR}/${name}.sh
                     ${CMAKE_BINARY_DIR})
    set_tests_properties(e2e_${name} PROPERTIES TIMEOUT 180)
  endforeach()

  # The wheel from the main window; its screenshots stay in e2e-artifacts/wheel.
  add_test(NAME e2e_wheel_preview
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/wheel_preview.sh $<TARGET_FILE:orbel>
                   ${CMAKE_BINARY_DIR}/e2e-artifacts/wheel)
  set_tests_properties(e2e_wheel_preview PROPERTIES TIMEOUT 240)
endif()
