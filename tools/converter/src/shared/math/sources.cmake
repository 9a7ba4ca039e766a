list(APPEND converter_format_sources ${CMAKE_CURRENT_LIST_DIR}/tex.cpp ${CMAKE_CURRENT_LIST_DIR}/omml.cpp ${CMAKE_CURRENT_LIST_DIR}/mathml.cpp)
