# Sources and tests of chat/attachments/, paths relative to chat/.
set(CHAT_ATTACHMENTS_SOURCES
    attachments/chat_image_input.cpp)
set(CHAT_ATTACHMENTS_TESTS)
# Extra libraries (find_package them here).
set(CHAT_ATTACHMENTS_DEPS)
