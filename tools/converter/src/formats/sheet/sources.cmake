list(APPEND converter_format_sources
     ${CMAKE_CURRENT_LIST_DIR}/numfmt.cpp
     ${CMAKE_CURRENT_LIST_DIR}/cell.cpp
     ${CMAKE_CURRENT_LIST_DIR}/table.cpp
     ${CMAKE_CURRENT_LIST_DIR}/xlsx.cpp
     ${CMAKE_CURRENT_LIST_DIR}/xlsb.cpp
     ${CMAKE_CURRENT_LIST_DIR}/xls.cpp)
