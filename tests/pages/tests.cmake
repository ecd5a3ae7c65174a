# Each tests/pages/*.test.mjs runs in Node's test runner against headless Chromium.
find_program(NODE_EXECUTABLE node)
file(GLOB ORBEL_PAGE_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.test.mjs)
if(NODE_EXECUTABLE)
  foreach(test_file ${ORBEL_PAGE_TESTS})
    get_filename_component(name ${test_file} NAME_WE)
    add_test(NAME page_${name} COMMAND ${NODE_EXECUTABLE} --test ${test_file}
             WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
    set_tests_properties(page_${name} PROPERTIES TIMEOUT 180)
  endforeach()
endif()
