# Sources and tests of knowledge_pages/blocks/, paths relative to knowledge_pages/.
set(KNOWLEDGE_PAGES_BLOCKS_SOURCES
    blocks/diagram_appearance.cpp
    blocks/mermaid_renderer.cpp
    blocks/math_renderer.cpp
    blocks/mermaid_block_view.cpp
    blocks/math_block_view.cpp
    blocks/math_image_renderer.cpp
    blocks/block_pictures.cpp
    blocks/mermaid_template.cpp
    blocks/diagram_draft_model.cpp
    blocks/diagram_canvas.cpp
    blocks/diagram_style_picker.cpp
    blocks/diagram_composer.cpp
    blocks/formula_composer.cpp)
set(KNOWLEDGE_PAGES_BLOCKS_TESTS
    blocks/tests/diagram_appearance_test.cpp
    blocks/tests/diagram_draft_model_test.cpp)
# Extra libraries (find_package them here); the formulas' script engine is
# a module of the platform's (platform/script_engine.h).
set(KNOWLEDGE_PAGES_BLOCKS_DEPS)

# The diagram and formula scripts in the runtime layout: our own render
# scripts, Mermaid fetched from npm by ./dev deps, KaTeX from Debian. Checked
# on every build, so fetching after configuring is enough.
set(KNOWLEDGE_PAGES_MERMAID_PACKAGE ${TESSARON_FETCH_DIR}/mermaid)
set(KNOWLEDGE_PAGES_KATEX_FOLDER /usr/share/javascript/katex)
add_custom_target(tessaron_block_scripts ALL
    COMMAND ${CMAKE_COMMAND} -DMERMAID=${KNOWLEDGE_PAGES_MERMAID_PACKAGE} -DKATEX=${KNOWLEDGE_PAGES_KATEX_FOLDER}
            -DSCRIPTS=${CMAKE_CURRENT_SOURCE_DIR}/blocks/scripts -DDESTINATION=${TESSARON_RESOURCES_DIR}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/blocks/install_scripts.cmake
    VERBATIM)

if(GTest_FOUND)
  # Diagrams and formulas in a real web engine, on a private X server.
  add_executable(knowledge_pages_blocks_display_tests
      blocks/tests/mermaid_renderer_test.cpp blocks/tests/math_renderer_test.cpp blocks/tests/display_main.cpp blocks/tests/block_views_test.cpp
      blocks/tests/composers_test.cpp
      ${CMAKE_SOURCE_DIR}/tests/support/xvfb.cpp ${CMAKE_SOURCE_DIR}/ai/tests/loopback_http_server.cpp)
  target_include_directories(knowledge_pages_blocks_display_tests PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_compile_definitions(knowledge_pages_blocks_display_tests PRIVATE TESSARON_BUNDLE_DIR="${TESSARON_BUNDLE_DIR}"
                             TESSARON_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_libraries(knowledge_pages_blocks_display_tests PRIVATE tessaron_knowledge_pages Qt6::Test GTest::gtest)
  tessaron_warnings(knowledge_pages_blocks_display_tests)
  add_dependencies(knowledge_pages_blocks_display_tests tessaron_block_scripts)
  gtest_discover_tests(knowledge_pages_blocks_display_tests TEST_PREFIX "knowledge_pages." DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 240 ENVIRONMENT "TESSARON_TEST_RUNNER=1")
endif()

# A warm Mermaid render beside headless Chromium drawing the same diagram.
if(TESSARON_BENCH)
  find_package(benchmark REQUIRED)
  add_executable(blocks_bench ${CMAKE_CURRENT_SOURCE_DIR}/blocks/bench/blocks_bench.cpp
                 ${CMAKE_SOURCE_DIR}/tests/support/xvfb.cpp)
  target_include_directories(blocks_bench PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_compile_definitions(blocks_bench PRIVATE TESSARON_BUNDLE_DIR="${TESSARON_BUNDLE_DIR}")
  target_link_libraries(blocks_bench PRIVATE tessaron_knowledge_pages benchmark::benchmark)
  tessaron_warnings(blocks_bench)
  add_dependencies(blocks_bench tessaron_block_scripts)
  set_target_properties(blocks_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/blocks/bench)
endif()
