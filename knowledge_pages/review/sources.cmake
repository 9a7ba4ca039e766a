# Sources and tests of knowledge_pages/review/, paths relative to knowledge_pages/.
set(KNOWLEDGE_PAGES_REVIEW_SOURCES
    review/capture_note_model.cpp
    review/capture_note_view.cpp
    review/knowledge_text_review_model.cpp
    review/knowledge_text_review_view.cpp
    review/knowledge_storage_notice.cpp
    review/knowledge_reference.cpp
    review/knowledge_reuse_view.cpp)
set(KNOWLEDGE_PAGES_REVIEW_TESTS
    review/tests/capture_note_model_test.cpp
    review/tests/knowledge_text_review_test.cpp
    review/tests/capture_note_view_test.cpp
    review/tests/knowledge_reference_test.cpp
    ${CMAKE_SOURCE_DIR}/ai/tests/loopback_http_server.cpp)
# Extra libraries (find_package them here).
set(KNOWLEDGE_PAGES_REVIEW_DEPS)
