# Sources and tests of chat/attachments/, paths relative to chat/.
set(CHAT_ATTACHMENTS_SOURCES
    attachments/chat_file_read.cpp
    attachments/chat_image_input.cpp
    attachments/chat_text_context.cpp
    attachments/chat_attachment_import.cpp
    attachments/chat_attachment_views.cpp)
set(CHAT_ATTACHMENTS_TESTS
    attachments/tests/chat_image_input_test.cpp
    attachments/tests/chat_attachment_import_test.cpp
    attachments/tests/chat_attachment_views_test.cpp)
# Extra libraries (find_package them here).
set(CHAT_ATTACHMENTS_DEPS tessaron_workspace)
