# Sources and tests of workspace/knowledge/, paths relative to workspace/.
set(WORKSPACE_KNOWLEDGE_SOURCES
    knowledge/vault_connection.cpp
    knowledge/library_merge.cpp
    knowledge/knowledge_deletion.cpp
    knowledge/knowledge_services.cpp
    knowledge/knowledge_document_import.cpp
    knowledge/knowledge_settings_view.cpp)
set(WORKSPACE_KNOWLEDGE_TESTS
    knowledge/tests/knowledge_model_test.cpp
    knowledge/tests/knowledge_deletion_test.cpp)
# Extra libraries (find_package them here).
set(WORKSPACE_KNOWLEDGE_DEPS)

if(TESSARON_BENCH)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/bench ${CMAKE_CURRENT_BINARY_DIR}/knowledge/bench)
endif()
