# Sources and tests of workspace/review/, paths relative to workspace/.
set(WORKSPACE_REVIEW_SOURCES)
set(WORKSPACE_REVIEW_TESTS)
# Extra libraries (find_package them here).
set(WORKSPACE_REVIEW_DEPS)
