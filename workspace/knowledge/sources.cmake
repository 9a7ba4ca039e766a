# Sources and tests of workspace/knowledge/, paths relative to workspace/.
set(WORKSPACE_KNOWLEDGE_SOURCES
    knowledge/vault_connection.cpp)
set(WORKSPACE_KNOWLEDGE_TESTS)
# Extra libraries (find_package them here).
set(WORKSPACE_KNOWLEDGE_DEPS)
