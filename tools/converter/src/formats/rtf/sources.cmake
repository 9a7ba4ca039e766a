list(APPEND converter_format_sources
     ${CMAKE_CURRENT_LIST_DIR}/lexer.cpp
     ${CMAKE_CURRENT_LIST_DIR}/tables.cpp
     ${CMAKE_CURRENT_LIST_DIR}/parser.cpp)
