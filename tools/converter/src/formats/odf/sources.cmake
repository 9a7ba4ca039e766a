list(APPEND converter_format_sources
     ${CMAKE_CURRENT_LIST_DIR}/styles.cpp
     ${CMAKE_CURRENT_LIST_DIR}/text.cpp
     ${CMAKE_CURRENT_LIST_DIR}/table.cpp
     ${CMAKE_CURRENT_LIST_DIR}/content_stream.cpp
     ${CMAKE_CURRENT_LIST_DIR}/odf_reader.cpp)
