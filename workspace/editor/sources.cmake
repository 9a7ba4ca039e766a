# Sources and tests of workspace/editor/, paths relative to workspace/.
set(WORKSPACE_EDITOR_SOURCES)
set(WORKSPACE_EDITOR_TESTS)
# Extra libraries (find_package them here).
set(WORKSPACE_EDITOR_DEPS)
