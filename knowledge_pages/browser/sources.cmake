# Sources and tests of knowledge_pages/browser/, paths relative to knowledge_pages/.
set(KNOWLEDGE_PAGES_BROWSER_SOURCES
    browser/knowledge_page_widgets.cpp
    browser/inbox_trash_view.cpp
    browser/knowledge_browser_view.cpp
    browser/knowledge_index_recovery_view.cpp
    browser/knowledge_library_catalog.cpp
    browser/knowledge_library_view.cpp
    browser/knowledge_match_text.cpp
    browser/knowledge_pictures.cpp
    browser/knowledge_playbook_view.cpp
    browser/knowledge_reading_view.cpp
    browser/knowledge_row_delegate.cpp
    browser/knowledge_trash_view.cpp
    browser/note_markdown_view.cpp
    browser/plain_reading_view.cpp)
set(KNOWLEDGE_PAGES_BROWSER_TESTS
    browser/tests/library_catalog_test.cpp
    browser/tests/match_text_test.cpp
    browser/tests/reading_test.cpp
    browser/tests/trash_view_test.cpp)
# Extra libraries (find_package them here).
set(KNOWLEDGE_PAGES_BROWSER_DEPS)
