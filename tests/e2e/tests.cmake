# End-to-end tests: the built program under a private Xvfb display with a window manager. Each
# runs a display, a window manager, the program with its web process and often a file manager,
# and times what it sees: CTest gives each two processors' share, so a small machine runs fewer
# of them at once.
find_program(XVFB_EXECUTABLE Xvfb)
find_program(XDOTOOL_EXECUTABLE xdotool)
find_program(DBUS_RUN_SESSION_EXECUTABLE dbus-run-session)
find_program(PCMANFM_EXECUTABLE pcmanfm)
find_program(PCMANFM_QT_EXECUTABLE pcmanfm-qt)
find_program(THUNAR_EXECUTABLE thunar)
find_program(XCOMPMGR_EXECUTABLE xcompmgr)
# Tests that run a second time under a compositor that blends windows, where xcompmgr is at hand.
set(COMPOSITED_VARIANT "")
if(XCOMPMGR_EXECUTABLE)
  set(COMPOSITED_VARIANT composited)
endif()
if(XVFB_EXECUTABLE AND XDOTOOL_EXECUTABLE AND DBUS_RUN_SESSION_EXECUTABLE AND TARGET orbel)
  foreach(name main_window settings wheel_preview)
    add_test(NAME e2e_${name}
             COMMAND ${DBUS_RUN_SESSION_EXECUTABLE} -- bash ${CMAKE_CURRENT_LIST_DIR}/${name}.sh
                     ${CMAKE_BINARY_DIR})
    set_tests_properties(e2e_${name} PROPERTIES TIMEOUT 180 LABELS e2e PROCESSORS 2)
  endforeach()

  # Reads a window's X Shape regions for the tests.
  add_executable(x_shape ${CMAKE_CURRENT_LIST_DIR}/x_shape.cpp)
  target_link_libraries(x_shape PRIVATE PkgConfig::GUI)
  # Tells the scripts when the window manager and a compositor have taken the screen; lib.sh
  # finds it beside the test programs.
  add_executable(x_selection_owner ${CMAKE_CURRENT_LIST_DIR}/x_selection_owner.cpp)
  target_link_libraries(x_selection_owner PRIVATE PkgConfig::GUI)

  # Presses a modifier during a drag and sorts the frames the wheel shows as it opens.
  pkg_check_modules(XTST IMPORTED_TARGET xtst)
  if(XTST_FOUND)
    add_executable(wheel_frames ${CMAKE_CURRENT_LIST_DIR}/wheel_frames.cpp)
    target_link_libraries(wheel_frames PRIVATE PkgConfig::XTST PkgConfig::GUI)
  endif()

  # The drag road with a real file manager as the source: once as it is, once with the desktop's
  # window scaling at 2 on a screen twice as large, once with its fonts at twice their size.
  if(PCMANFM_EXECUTABLE)
    add_test(NAME e2e_wheel_drag
             COMMAND ${DBUS_RUN_SESSION_EXECUTABLE} -- bash ${CMAKE_CURRENT_LIST_DIR}/wheel_drag.sh
                     ${CMAKE_BINARY_DIR} $<TARGET_FILE:x_shape>)
    add_test(NAME e2e_wheel_drag_scaled
             COMMAND ${DBUS_RUN_SESSION_EXECUTABLE} -- bash ${CMAKE_CURRENT_LIST_DIR}/wheel_drag.sh
                     ${CMAKE_BINARY_DIR} $<TARGET_FILE:x_shape>)
    set_tests_properties(e2e_wheel_drag_scaled PROPERTIES
                         ENVIRONMENT "GDK_SCALE=2;SCREEN_SIZE=2560x1600")
    add_test(NAME e2e_wheel_drag_font_dpi
             COMMAND ${DBUS_RUN_SESSION_EXECUTABLE} -- bash ${CMAKE_CURRENT_LIST_DIR}/wheel_drag.sh
                     ${CMAKE_BINARY_DIR} $<TARGET_FILE:x_shape>)
    set_tests_properties(e2e_wheel_drag_font_dpi PROPERTIES ENVIRONMENT "XFT_DPI=192")
    # The tests run WebKit as users do; some users turn its compositing off for their graphics
    # driver, and the road must hold for them too.
    add_test(NAME e2e_wheel_drag_no_compositing
             COMMAND ${DBUS_RUN_SESSION_EXECUTABLE} -- bash ${CMAKE_CURRENT_LIST_DIR}/wheel_drag.sh
                     ${CMAKE_BINARY_DIR} $<TARGET_FILE:x_shape>)
    set_tests_properties(e2e_wheel_drag_no_compositing PROPERTIES
                         ENVIRONMENT "WEBKIT_DISABLE_COMPOSITING_MODE=1")
    set_tests_properties(e2e_wheel_drag e2e_wheel_drag_scaled e2e_wheel_drag_font_dpi
                         e2e_wheel_drag_no_compositing
                         PROPERTIES TIMEOUT 300 LABELS e2e PROCESSORS 2)

    # The main window's first paint and a drag across it, in both of WebKit's modes.
    add_test(NAME e2e_main_window_paint
             COMMAND ${DBUS_RUN_SESSION_EXECUTABLE} -- bash
                     ${CMAKE_CURRENT_LIST_DIR}/main_window_paint.sh ${CMAKE_BINARY_DIR})
    add_test(NAME e2e_main_window_paint_no_compositing
             COMMAND ${DBUS_RUN_SESSION_EXECUTABLE} -- bash
                     ${CMAKE_CURRENT_LIST_DIR}/main_window_paint.sh ${CMAKE_BINARY_DIR})
    set_tests_properties(e2e_main_window_paint_no_compositing PROPERTIES
                         ENVIRONMENT "WEBKIT_DISABLE_COMPOSITING_MODE=1")
    set_tests_properties(e2e_main_window_paint e2e_main_window_paint_no_compositing
                         PROPERTIES TIMEOUT 180 LABELS e2e PROCESSORS 2)

    # A release right after a quick move runs the segment it lands on; a drag on the second of
    # two monitors opens the wheel there.
    foreach(name wheel_quick_release wheel_second_monitor)
      add_test(NAME e2e_${name}
               COMMAND ${DBUS_RUN_SESSION_EXECUTABLE} -- bash ${CMAKE_CURRENT_LIST_DIR}/${name}.sh
                       ${CMAKE_BINARY_DIR})
      set_tests_properties(e2e_${name} PROPERTIES TIMEOUT 300 LABELS e2e PROCESSORS 2)
    endforeach()
    # A drag begun while the program is still starting opens the wheel and converts: 0.8 s and
    # 1.3 s after the start, before and after the program watches for drags on a quick machine.
    foreach(after 0.8 1.3)
      string(REPLACE "." "_" name "e2e_wheel_early_drag_${after}")
      add_test(NAME ${name}
               COMMAND ${CMAKE_COMMAND} -E env EARLY_DRAG_AFTER=${after}
                       ${DBUS_RUN_SESSION_EXECUTABLE} -- bash
                       ${CMAKE_CURRENT_LIST_DIR}/wheel_early_drag.sh ${CMAKE_BINARY_DIR})
      set_tests_properties(${name} PROPERTIES TIMEOUT 300 LABELS e2e PROCESSORS 2)
    endforeach()
    # Half a second after the start on a machine that six busy loops keep loaded, where the wheel's
    # page loads slowly.
    add_test(NAME e2e_wheel_early_drag_loaded
             COMMAND ${CMAKE_COMMAND} -E env EARLY_DRAG_AFTER=0.5 EARLY_DRAG_LOAD=6
                     ${DBUS_RUN_SESSION_EXECUTABLE} -- bash
                     ${CMAKE_CURRENT_LIST_DIR}/wheel_early_drag.sh ${CMAKE_BINARY_DIR})
    set_tests_properties(e2e_wheel_early_drag_loaded PROPERTIES
                         TIMEOUT 300 LABELS e2e PROCESSORS 2)
    # The web process of both pages killed, once with the main window hidden and once on screen:
    # the wheel and the main window are drawn again.
    add_test(NAME e2e_page_process_ends
             COMMAND ${DBUS_RUN_SESSION_EXECUTABLE} -- bash
                     ${CMAKE_CURRENT_LIST_DIR}/page_process_ends.sh ${CMAKE_BINARY_DIR})
    set_tests_properties(e2e_page_process_ends PROPERTIES TIMEOUT 180 LABELS e2e PROCESSORS 2)
    # Out of Thunar too, whose drops once left the next wheel lit.
    if(THUNAR_EXECUTABLE)
      add_test(NAME e2e_wheel_quick_release_thunar
               COMMAND ${DBUS_RUN_SESSION_EXECUTABLE} -- bash
                       ${CMAKE_CURRENT_LIST_DIR}/wheel_quick_release.sh ${CMAKE_BINARY_DIR})
      set_tests_properties(e2e_wheel_quick_release_thunar PROPERTIES
                           ENVIRONMENT "FILE_MANAGER=thunar" TIMEOUT 300 LABELS e2e PROCESSORS 2)
    endif()
  endif()

  # The pager of a ten-tool wheel is drawn, during a drag and in the preview, and pages: without a
  # compositor and under one that blends windows.
  if(PCMANFM_EXECUTABLE)
    foreach(variant plain ${COMPOSITED_VARIANT})
      add_test(NAME e2e_wheel_pager_${variant}
               COMMAND ${DBUS_RUN_SESSION_EXECUTABLE} -- bash
                       ${CMAKE_CURRENT_LIST_DIR}/wheel_pager.sh ${CMAKE_BINARY_DIR})
      set_tests_properties(e2e_wheel_pager_${variant} PROPERTIES
                           TIMEOUT 300 LABELS e2e PROCESSORS 2)
    endforeach()
    if(XCOMPMGR_EXECUTABLE)
      set_tests_properties(e2e_wheel_pager_composited PROPERTIES ENVIRONMENT "COMPOSITOR=-n")
    endif()
  endif()

  # Every opening's first visible frame is the whole current wheel: as users run it, with the
  # desktop scaled twice with its fonts at twice their size, and under a compositor that blends
  # windows.
  if(PCMANFM_EXECUTABLE AND TARGET wheel_frames)
    foreach(variant plain scaled ${COMPOSITED_VARIANT})
      add_test(NAME e2e_wheel_first_frames_${variant}
               COMMAND ${DBUS_RUN_SESSION_EXECUTABLE} -- bash
                       ${CMAKE_CURRENT_LIST_DIR}/wheel_first_frames.sh ${CMAKE_BINARY_DIR}
                       $<TARGET_FILE:wheel_frames>)
      set_tests_properties(e2e_wheel_first_frames_${variant} PROPERTIES
                           TIMEOUT 300 LABELS e2e PROCESSORS 2)
    endforeach()
    set_tests_properties(e2e_wheel_first_frames_scaled PROPERTIES
                         ENVIRONMENT "GDK_SCALE=2;SCREEN_SIZE=2560x1600;XFT_DPI=192")
    if(XCOMPMGR_EXECUTABLE)
      set_tests_properties(e2e_wheel_first_frames_composited PROPERTIES
                           ENVIRONMENT "COMPOSITOR=-n")
    endif()
  endif()

  # The same road out of a Qt file manager and out of a second GTK one.
  foreach(manager pcmanfm_qt thunar)
    string(TOUPPER ${manager} variable)
    if(${variable}_EXECUTABLE)
      string(REPLACE "_" "-" program ${manager})
      add_test(NAME e2e_wheel_drag_${manager}
               COMMAND ${DBUS_RUN_SESSION_EXECUTABLE} -- bash ${CMAKE_CURRENT_LIST_DIR}/wheel_drag.sh
                       ${CMAKE_BINARY_DIR} $<TARGET_FILE:x_shape>)
      set_tests_properties(e2e_wheel_drag_${manager} PROPERTIES
                           ENVIRONMENT "FILE_MANAGER=${program}" TIMEOUT 300 LABELS e2e
                           PROCESSORS 2)
    endif()
  endforeach()
endif()
