# Sources and tests of workspace/browser/, paths relative to workspace/.
set(WORKSPACE_BROWSER_SOURCES)
set(WORKSPACE_BROWSER_TESTS)
# Extra libraries (find_package them here).
set(WORKSPACE_BROWSER_DEPS)
