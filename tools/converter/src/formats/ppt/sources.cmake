list(APPEND converter_format_sources
     ${CMAKE_CURRENT_LIST_DIR}/ppt_reader.cpp)
