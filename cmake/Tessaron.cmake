# Shared build helpers for every folder of the tree.

set(TESSARON_BUNDLE_DIR ${CMAKE_BINARY_DIR}/bundle)
set(TESSARON_BUNDLE_BIN ${TESSARON_BUNDLE_DIR}/bin)
set(TESSARON_RESOURCES_DIR ${TESSARON_BUNDLE_DIR}/share/tessaron)
set(TESSARON_FETCH_DIR ${CMAKE_SOURCE_DIR}/build/fetched CACHE PATH "Data fetched by ./dev deps")
file(MAKE_DIRECTORY ${TESSARON_BUNDLE_BIN} ${TESSARON_RESOURCES_DIR})

find_package(GTest QUIET)
include(GoogleTest)

# Warnings are errors for our own code when asked (./dev and CI ask); a plain
# configure with another compiler or optimisation level still builds.
option(TESSARON_WERROR "Treat compiler warnings as errors" OFF)
function(tessaron_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  if(TESSARON_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
    # GCC 12's optimiser reports overlaps that cannot happen in "x" + std::string
    # (GCC bug 105329); such reports stay warnings rather than stopping a build.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE -Wno-error=restrict)
    endif()
  endif()
endfunction()

# The test-name prefix of the folder being configured: "ocr." for ocr/,
# "converter." for tools/converter, so "ctest -R '^ocr\.'" selects one folder.
function(tessaron_test_prefix out)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" top "${rel}")
  if(top STREQUAL "tools")
    string(REGEX REPLACE "^tools/([^/]+).*" "\\1" rel "${rel}")
    if(rel STREQUAL "ocr")
      set(rel ocrtool)
    endif()
    set(${out} "${rel}." PARENT_SCOPE)
  else()
    set(${out} "${top}." PARENT_SCOPE)
  endif()
endfunction()

# tessaron_add_library(<folder-name> SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
# One static library per folder, named tessaron_<name>. Headers are included
# as "<folder>/<file>.h" from the source root.
function(tessaron_add_library name)
  cmake_parse_arguments(A "QT" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(tessaron_${name} STATIC ${A_SOURCES})
  target_include_directories(tessaron_${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(tessaron_${name} PUBLIC ${A_PUBLIC_DEPS} PRIVATE ${A_DEPS})
  tessaron_warnings(tessaron_${name})
endfunction()

# tessaron_add_test(<name> SOURCES ... [LIBS ...] [QT_MAIN] [PLAIN_MAIN])
# One test executable per folder. QT_MAIN uses the shared Qt-aware test main
# (fresh HOME/XDG folders, offscreen QApplication); PLAIN_MAIN links gtest_main.
set(TESSARON_TEST_TIMEOUT_SCALE 1 CACHE STRING "Each test's time limit is multiplied by this")
function(tessaron_add_test name)
  cmake_parse_arguments(A "QT_MAIN;PLAIN_MAIN" "TIMEOUT;LOCK" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  if(A_QT_MAIN)
    target_link_libraries(${name} PRIVATE tessaron_test_support ${A_LIBS} GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest_main GTest::gmock)
  endif()
  target_compile_definitions(${name} PRIVATE TESSARON_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             TESSARON_BUNDLE_DIR="${TESSARON_BUNDLE_DIR}")
  tessaron_warnings(${name})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  # Sanitized builds run several times slower: their limits grow with them.
  math(EXPR A_TIMEOUT "${A_TIMEOUT} * ${TESSARON_TEST_TIMEOUT_SCALE}")
  set_property(GLOBAL APPEND PROPERTY TESSARON_TEST_PROGRAMS ${name})
  # LOCK: tests that share something of the machine run one at a time, each
  # timed from its own start rather than from a wait for the others.
  set(lock)
  if(A_LOCK)
    set(lock RESOURCE_LOCK ${A_LOCK})
  endif()
  tessaron_test_prefix(prefix)
  gtest_discover_tests(${name} TEST_PREFIX "${prefix}" DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${A_TIMEOUT} ${lock}
                       ENVIRONMENT "TESSARON_TEST_RUNNER=1;QT_QPA_PLATFORM=offscreen")
endfunction()

# Puts a program into the runtime layout: bin/ for the application,
# or the given folder under share/tessaron.
function(tessaron_bundle_program target)
  cmake_parse_arguments(A "" "DESTINATION" "" ${ARGN})
  if(A_DESTINATION)
    set(dir ${TESSARON_RESOURCES_DIR}/${A_DESTINATION})
  else()
    set(dir ${TESSARON_BUNDLE_BIN})
  endif()
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dir})
endfunction()

# tessaron_on_demand_libraries(<name> <library file>...)
# A static library, tessaron_on_demand_<name>, linked instead of the given
# shared libraries: the program starts without loading them, and the first
# call of any of their functions loads them. For libraries whose functions
# alone are used (a use of their data fails to link). It defines
# tessaron::OnDemand::<name>() (core/on_demand_libraries.h), which callers ask
# before their first call.
# The module libtessaron-<name>.so in the runtime layout's lib/tessaron/
# holds the group's real dependencies (DT_NEEDED, as ldd and the packaging
# tools read them); the program loads the group through it.
function(tessaron_on_demand_libraries name)
  set(module tessaron_on_demand_${name}_module)
  set(module_source ${CMAKE_BINARY_DIR}/generated/on_demand/${name}_module.c)
  if(NOT EXISTS ${module_source})
    file(WRITE ${module_source} "/* No code: the list of the group's libraries. */\n")
  endif()
  add_library(${module} MODULE ${module_source})
  target_link_libraries(${module} PRIVATE ${ARGN})
  target_link_options(${module} PRIVATE -Wl,--no-as-needed)
  set_target_properties(${module} PROPERTIES PREFIX "lib" OUTPUT_NAME tessaron-${name}
                                             LIBRARY_OUTPUT_DIRECTORY ${TESSARON_BUNDLE_DIR}/lib/tessaron)
  set(out ${CMAKE_BINARY_DIR}/generated/on_demand/${name}.cpp)
  # The undefined-behaviour sanitizer checks the dynamic type of the
  # libraries' objects against their type information, which is data:
  # sanitizer builds link the libraries themselves.
  if(CMAKE_CXX_FLAGS MATCHES "sanitize=[^ ]*(undefined|vptr)")
    # One quoted argument: a list would lose the semicolon.
    file(CONFIGURE OUTPUT ${out}
         CONTENT "#include \"core/on_demand_libraries.h\"\nstd::optional<tessaron::LibraryLoadFailure> tessaron::OnDemand::${name}() { return std::nullopt; }\n"
         @ONLY)
    add_library(tessaron_on_demand_${name} STATIC ${out})
    target_include_directories(tessaron_on_demand_${name} PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(tessaron_on_demand_${name} PUBLIC ${ARGN} PRIVATE tessaron_core)
    add_dependencies(tessaron_on_demand_${name} ${module})
    return()
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/on_demand_stubs.py ${out} ${name} ${ARGN}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "Could not write the on-demand entry points for ${ARGN}")
  endif()
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${CMAKE_SOURCE_DIR}/cmake/on_demand_stubs.py ${ARGN})
  add_library(tessaron_on_demand_${name} STATIC ${out})
  target_include_directories(tessaron_on_demand_${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(tessaron_on_demand_${name} PRIVATE tessaron_core ${CMAKE_DL_LIBS})
  add_dependencies(tessaron_on_demand_${name} ${module})
endfunction()

# Client code for a Wayland protocol described by an XML file: adds the
# generated glue to <target> and its header folder to the target's includes
# (include "<protocol-name>-client-protocol.h").
function(tessaron_wayland_protocol target xml)
  find_program(TESSARON_WAYLAND_SCANNER wayland-scanner REQUIRED)
  get_filename_component(name ${xml} NAME_WE)
  set(dir ${CMAKE_BINARY_DIR}/generated/wayland)
  set(header ${dir}/${name}-client-protocol.h)
  set(code ${dir}/${name}-protocol.c)
  add_custom_command(OUTPUT ${header} ${code}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
                     COMMAND ${TESSARON_WAYLAND_SCANNER} client-header ${xml} ${header}
                     COMMAND ${TESSARON_WAYLAND_SCANNER} private-code ${xml} ${code}
                     DEPENDS ${xml} VERBATIM)
  target_sources(${target} PRIVATE ${header} ${code})
  target_include_directories(${target} PRIVATE ${dir})
endfunction()

# The libraries only some actions need (image analysis, text recognition, HEIF
# pictures): loaded by the first such action, not at launch.
find_package(PkgConfig REQUIRED)
find_path(TESSARON_OPENCV_INCLUDE opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
find_library(TESSARON_OPENCV_CORE opencv_core REQUIRED)
find_library(TESSARON_OPENCV_IMGPROC opencv_imgproc REQUIRED)
tessaron_on_demand_libraries(vision ${TESSARON_OPENCV_IMGPROC} ${TESSARON_OPENCV_CORE})
target_include_directories(tessaron_on_demand_vision SYSTEM INTERFACE ${TESSARON_OPENCV_INCLUDE})
pkg_check_modules(TESSARON_TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
tessaron_on_demand_libraries(text ${TESSARON_TESSERACT_LINK_LIBRARIES})
target_include_directories(tessaron_on_demand_text SYSTEM INTERFACE ${TESSARON_TESSERACT_INCLUDE_DIRS})
target_compile_options(tessaron_on_demand_text INTERFACE ${TESSARON_TESSERACT_CFLAGS_OTHER})
pkg_check_modules(TESSARON_HEIF REQUIRED IMPORTED_TARGET libheif)
tessaron_on_demand_libraries(heif ${TESSARON_HEIF_LINK_LIBRARIES})
target_include_directories(tessaron_on_demand_heif SYSTEM INTERFACE ${TESSARON_HEIF_INCLUDE_DIRS})
# The vault's ciphers and password hash, and the knowledge store's archive
# names: nothing on the first screen needs them.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_library(TESSARON_ARGON2_LIBRARY NAMES argon2 REQUIRED)
tessaron_on_demand_libraries(crypto ${OPENSSL_CRYPTO_LIBRARY} ${TESSARON_ARGON2_LIBRARY})
target_include_directories(tessaron_on_demand_crypto SYSTEM INTERFACE ${OPENSSL_INCLUDE_DIR})
# Qt Network and the Kerberos and proxy libraries under it: the AI providers,
# web cards, usage statistics and a share's check reach the network, the
# first window does not.
find_package(Qt6 REQUIRED COMPONENTS Network)
foreach(property IMPORTED_LOCATION_RELEASE IMPORTED_LOCATION_RELWITHDEBINFO IMPORTED_LOCATION_NONE IMPORTED_LOCATION)
  get_target_property(location Qt6::Network ${property})
  if(location)
    set(TESSARON_QT_NETWORK_LIBRARY ${location})
    break()
  endif()
endforeach()
if(NOT TESSARON_QT_NETWORK_LIBRARY)
  message(FATAL_ERROR "Qt Network's library file was not found")
endif()
tessaron_on_demand_libraries(network ${TESSARON_QT_NETWORK_LIBRARY})
target_include_directories(tessaron_on_demand_network SYSTEM INTERFACE
                           $<TARGET_PROPERTY:Qt6::Network,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(tessaron_on_demand_network INTERFACE
                           $<TARGET_PROPERTY:Qt6::Network,INTERFACE_COMPILE_DEFINITIONS>)
