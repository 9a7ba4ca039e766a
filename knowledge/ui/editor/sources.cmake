# Sources and tests of knowledge/ui/editor/, paths relative to knowledge/ui/.
set(KNOWLEDGE_UI_EDITOR_SOURCES
    editor/note_images.cpp
    editor/note_markdown_reflow_pipeline.cpp
    editor/note_editor_model.cpp
    editor/note_formatting_queue.cpp
    editor/note_editor_view.cpp
    editor/note_preview_blocks.cpp
    editor/note_find_bar.cpp)
set(KNOWLEDGE_UI_EDITOR_TESTS
    editor/tests/note_editor_model_test.cpp
    editor/tests/note_preview_blocks_test.cpp
    editor/tests/note_editor_view_test.cpp
    ${CMAKE_SOURCE_DIR}/ai/tests/loopback_http_server.cpp)
# Extra libraries (find_package them here).
set(KNOWLEDGE_UI_EDITOR_DEPS Qt6::Concurrent)
find_package(Qt6 REQUIRED COMPONENTS Concurrent)

# The editor on a private X server (Xvfb with openbox).
if(GTest_FOUND)
  add_executable(knowledge_ui_editor_display_tests ${CMAKE_CURRENT_SOURCE_DIR}/editor/tests/note_editor_display_test.cpp
                 ${CMAKE_SOURCE_DIR}/tests/support/xvfb.cpp)
  target_include_directories(knowledge_ui_editor_display_tests PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_compile_definitions(knowledge_ui_editor_display_tests PRIVATE TESSARON_BUNDLE_DIR="${TESSARON_BUNDLE_DIR}")
  target_link_libraries(knowledge_ui_editor_display_tests PRIVATE tessaron_knowledge_ui Qt6::Test GTest::gtest)
  tessaron_warnings(knowledge_ui_editor_display_tests)
  gtest_discover_tests(knowledge_ui_editor_display_tests TEST_PREFIX "knowledge." DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 120 ENVIRONMENT "TESSARON_TEST_RUNNER=1")
endif()

# Keystrokes into a 1 MB note, beside a bare text editor holding the same text.
if(TESSARON_BENCH)
  add_executable(editor_bench ${CMAKE_CURRENT_SOURCE_DIR}/editor/bench/editor_bench.cpp)
  target_link_libraries(editor_bench PRIVATE tessaron_knowledge_ui Qt6::Test)
  tessaron_warnings(editor_bench)
  set_target_properties(editor_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/editor/bench)
endif()
