# Sources and tests of workspace/browser/, paths relative to workspace/.
set(WORKSPACE_BROWSER_SOURCES
    browser/knowledge_page_widgets.cpp
    browser/inbox_trash_view.cpp
    browser/knowledge_browser_view.cpp
    browser/knowledge_index_recovery_view.cpp
    browser/knowledge_library_catalog.cpp
    browser/knowledge_library_view.cpp
    browser/knowledge_match_text.cpp
    browser/knowledge_pictures.cpp
    browser/knowledge_playbook_view.cpp
    browser/knowledge_reading_view.cpp
    browser/knowledge_row_delegate.cpp
    browser/knowledge_trash_view.cpp
    browser/note_markdown_view.cpp)
set(WORKSPACE_BROWSER_TESTS
    browser/tests/library_catalog_test.cpp
    browser/tests/match_text_test.cpp
    browser/tests/reading_test.cpp
    browser/tests/trash_view_test.cpp)
# Extra libraries (find_package them here).
set(WORKSPACE_BROWSER_DEPS)

if(GTest_FOUND)
  # The knowledge pages on a private X server (Xvfb with openbox), with screenshots.
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_executable(workspace_browser_display_tests browser/tests/browser_display_test.cpp
                                                 ${CMAKE_SOURCE_DIR}/tests/support/xvfb.cpp)
  target_include_directories(workspace_browser_display_tests PRIVATE ${CMAKE_SOURCE_DIR}
                                                                     ${CMAKE_BINARY_DIR}/generated)
  target_compile_definitions(workspace_browser_display_tests PRIVATE TESSARON_BUNDLE_DIR="${TESSARON_BUNDLE_DIR}")
  target_link_libraries(workspace_browser_display_tests PRIVATE tessaron_workspace Qt6::Test GTest::gtest)
  tessaron_warnings(workspace_browser_display_tests)
  add_dependencies(workspace_browser_display_tests tessaron_symbols)
  gtest_discover_tests(workspace_browser_display_tests TEST_PREFIX "workspace." DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 240 ENVIRONMENT "TESSARON_TEST_RUNNER=1")
endif()

if(TESSARON_BENCH)
  # knowledge_pages_bench: the library page's first frame and search-as-you-type with 3,000 notes.
  add_executable(knowledge_pages_bench browser/bench/knowledge_pages_bench.cpp)
  target_include_directories(knowledge_pages_bench PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(knowledge_pages_bench PRIVATE tessaron_workspace)
  tessaron_warnings(knowledge_pages_bench)
endif()
