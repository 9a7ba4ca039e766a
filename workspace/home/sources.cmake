# Sources and tests of workspace/home/, paths relative to workspace/.
set(WORKSPACE_HOME_SOURCES
    home/yesterday_review_model.cpp)
set(WORKSPACE_HOME_TESTS)
# Extra libraries (find_package them here).
set(WORKSPACE_HOME_DEPS)
