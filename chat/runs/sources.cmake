# Sources and tests of chat/runs/, paths relative to chat/.
set(CHAT_RUNS_SOURCES
    runs/chat_activity_log.cpp
    runs/chat_text_summary.cpp
    runs/chat_preparation_runs.cpp)
set(CHAT_RUNS_TESTS
    runs/tests/chat_preparation_runs_test.cpp
    runs/tests/chat_text_summary_test.cpp)
# Extra libraries (find_package them here).
set(CHAT_RUNS_DEPS tessaron_ocr tessaron_tasks tessaron_workspace)
