# The XHTML converter with its CSS subset; the code-page decoders and the
# OfficeArt picture helper that the legacy readers (CSV, BIFF8, RTF, Word and
# PowerPoint 97-2003) share.
list(APPEND converter_format_sources
     ${CMAKE_CURRENT_LIST_DIR}/html.cpp
     ${CMAKE_CURRENT_LIST_DIR}/css.cpp
     ${CMAKE_CURRENT_LIST_DIR}/../codepage.cpp
     ${CMAKE_CURRENT_LIST_DIR}/../officeart/officeart.cpp)
