# Sources and tests of chat/runs/, paths relative to chat/.
set(CHAT_RUNS_SOURCES)
set(CHAT_RUNS_TESTS)
# Extra libraries (find_package them here).
set(CHAT_RUNS_DEPS)
