# Sources and tests of workspace/blocks/, paths relative to workspace/.
set(WORKSPACE_BLOCKS_SOURCES)
set(WORKSPACE_BLOCKS_TESTS)
# Extra libraries (find_package them here).
set(WORKSPACE_BLOCKS_DEPS)
