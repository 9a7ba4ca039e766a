list(APPEND converter_format_sources
     ${CMAKE_CURRENT_LIST_DIR}/docx_styles.cpp
     ${CMAKE_CURRENT_LIST_DIR}/docx_content.cpp)
