# Sources and tests of knowledge_pages/note_editor/, paths relative to knowledge_pages/.
set(KNOWLEDGE_PAGES_NOTE_EDITOR_SOURCES
    note_editor/note_images.cpp
    note_editor/note_markdown_reflow_pipeline.cpp
    note_editor/note_editor_model.cpp
    note_editor/note_formatting_queue.cpp
    note_editor/note_editor_view.cpp
    note_editor/note_preview_blocks.cpp
    note_editor/note_find_bar.cpp)
set(KNOWLEDGE_PAGES_NOTE_EDITOR_TESTS
    note_editor/tests/note_editor_model_test.cpp
    note_editor/tests/note_preview_blocks_test.cpp
    note_editor/tests/note_editor_view_test.cpp
    ${CMAKE_SOURCE_DIR}/ai/tests/loopback_http_server.cpp)
# Extra libraries (find_package them here).
set(KNOWLEDGE_PAGES_NOTE_EDITOR_DEPS Qt6::Concurrent)
find_package(Qt6 REQUIRED COMPONENTS Concurrent)

# The editor on a private X server (Xvfb with openbox).
if(GTest_FOUND)
  add_executable(knowledge_pages_note_editor_display_tests ${CMAKE_CURRENT_SOURCE_DIR}/note_editor/tests/note_editor_display_test.cpp
                 ${CMAKE_SOURCE_DIR}/tests/support/xvfb.cpp)
  target_include_directories(knowledge_pages_note_editor_display_tests PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_compile_definitions(knowledge_pages_note_editor_display_tests PRIVATE TESSARON_BUNDLE_DIR="${TESSARON_BUNDLE_DIR}")
  # xcb: whether a window stands on the server where Qt places it.
  pkg_check_modules(TESSARON_NOTE_EDITOR_TEST_XCB REQUIRED IMPORTED_TARGET xcb)
  target_link_libraries(knowledge_pages_note_editor_display_tests PRIVATE tessaron_knowledge_pages Qt6::Test GTest::gtest
                                                                          PkgConfig::TESSARON_NOTE_EDITOR_TEST_XCB)
  tessaron_warnings(knowledge_pages_note_editor_display_tests)
  gtest_discover_tests(knowledge_pages_note_editor_display_tests TEST_PREFIX "knowledge_pages." DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 120 ENVIRONMENT "TESSARON_TEST_RUNNER=1")
endif()

# Keystrokes into a 1 MB note, beside a bare text editor holding the same text.
if(TESSARON_BENCH)
  add_executable(editor_bench ${CMAKE_CURRENT_SOURCE_DIR}/note_editor/bench/editor_bench.cpp)
  target_link_libraries(editor_bench PRIVATE tessaron_knowledge_pages Qt6::Test)
  tessaron_warnings(editor_bench)
  set_target_properties(editor_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/note_editor/bench)
endif()
