list(APPEND converter_format_sources ${CMAKE_CURRENT_LIST_DIR}/pptx_reader.cpp)
