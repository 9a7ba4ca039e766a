# Sources and tests of workspace/home/, paths relative to workspace/.
set(WORKSPACE_HOME_SOURCES
    home/workspace_recent_item.cpp
    home/workspace_recent_session.cpp
    home/workspace_home_assets.cpp
    home/home_picture_band.cpp
    home/yesterday_review.cpp
    home/yesterday_review_cache.cpp
    home/yesterday_review_model.cpp
    home/yesterday_review_card.cpp
    home/workspace_controls.cpp
    home/workspace_projects_view.cpp
    home/workspace_records_view.cpp
    home/workspace_recent_view.cpp)
set(WORKSPACE_HOME_TESTS
    home/tests/recent_items_test.cpp
    home/tests/home_excerpt_test.cpp
    home/tests/home_assets_test.cpp
    home/tests/home_picture_band_test.cpp
    home/tests/records_review_test.cpp
    home/tests/controls_test.cpp
    home/tests/yesterday_review_cache_test.cpp
    home/tests/yesterday_review_automatic_test.cpp
    ${CMAKE_SOURCE_DIR}/ai/tests/loopback_http_server.cpp)
# Extra libraries (find_package them here).
find_package(Qt6 REQUIRED COMPONENTS Concurrent DBus)
find_package(PkgConfig REQUIRED)
pkg_check_modules(WORKSPACE_PNG REQUIRED IMPORTED_TARGET libpng)
set(WORKSPACE_HOME_DEPS Qt6::Concurrent Qt6::DBus PkgConfig::WORKSPACE_PNG)

# The home pages on a private X server (Xvfb with openbox).
if(GTest_FOUND)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  add_executable(workspace_home_display_tests home/tests/home_display_test.cpp
                 ${CMAKE_SOURCE_DIR}/tests/support/xvfb.cpp)
  target_include_directories(workspace_home_display_tests PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_compile_definitions(workspace_home_display_tests PRIVATE TESSARON_BUNDLE_DIR="${TESSARON_BUNDLE_DIR}")
  target_link_libraries(workspace_home_display_tests PRIVATE tessaron_workspace Qt6::Test GTest::gtest)
  tessaron_warnings(workspace_home_display_tests)
  add_dependencies(workspace_home_display_tests tessaron_symbols)
  gtest_discover_tests(workspace_home_display_tests TEST_PREFIX "workspace." DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 180 ENVIRONMENT "TESSARON_TEST_RUNNER=1")
endif()
