# Sources and tests of workspace/knowledge/ (the knowledge pages wired into the
# window), paths relative to workspace/.
set(WORKSPACE_KNOWLEDGE_SOURCES
    knowledge/knowledge_services.cpp
    knowledge/knowledge_document_import.cpp
    knowledge/note_editor_services.cpp)
set(WORKSPACE_KNOWLEDGE_TESTS
    knowledge/tests/knowledge_model_test.cpp)
# Extra libraries (find_package them here).
set(WORKSPACE_KNOWLEDGE_DEPS)

if(GTest_FOUND)
  # The knowledge pages on a private X server (Xvfb with openbox), with screenshots.
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_executable(workspace_browser_display_tests knowledge/tests/browser_display_test.cpp
                                                 ${CMAKE_SOURCE_DIR}/tests/support/xvfb.cpp)
  target_include_directories(workspace_browser_display_tests PRIVATE ${CMAKE_SOURCE_DIR}
                                                                     ${CMAKE_BINARY_DIR}/generated)
  target_compile_definitions(workspace_browser_display_tests PRIVATE TESSARON_BUNDLE_DIR="${TESSARON_BUNDLE_DIR}")
  # xcb: whether a window stands on the server where Qt places it.
  pkg_check_modules(TESSARON_BROWSER_TEST_XCB REQUIRED IMPORTED_TARGET xcb)
  target_link_libraries(workspace_browser_display_tests PRIVATE tessaron_workspace Qt6::Test GTest::gtest
                                                                PkgConfig::TESSARON_BROWSER_TEST_XCB)
  tessaron_warnings(workspace_browser_display_tests)
  add_dependencies(workspace_browser_display_tests tessaron_symbols)
  gtest_discover_tests(workspace_browser_display_tests TEST_PREFIX "workspace." DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 240 ENVIRONMENT "TESSARON_TEST_RUNNER=1")
endif()

if(TESSARON_BENCH)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/bench ${CMAKE_CURRENT_BINARY_DIR}/knowledge/bench)
endif()
