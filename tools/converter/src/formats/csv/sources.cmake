list(APPEND converter_format_sources
     ${CMAKE_CURRENT_LIST_DIR}/csv_reader.cpp)
