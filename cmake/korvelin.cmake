# Helpers shared by every module's CMakeLists.

# Our own code builds with warnings as errors.
function(korvelin_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  # GCC 12 at -O3 reports overlapping copies inside std::string's own
  # operator+ (GCC bug 105329); the warning says nothing about our code.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()

# korvelin_library(NAME SOURCES ... [DEPS ...])
function(korvelin_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  korvelin_warnings(${name})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# korvelin_test(NAME SOURCES ... [DEPS ...] [TIMEOUT s]): one GoogleTest
# executable, its tests registered with CTest under the module's label.
function(korvelin_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  korvelin_warnings(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    KORVELIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KORVELIN_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(NOT ARG_LABEL)
    set(ARG_LABEL ${name})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp")
endfunction()

# Copies the PDFium library that scripts/setup keeps in its cache into the
# pdfium folder of the build tree's resources.
function(korvelin_stage_pdfium)
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(cache "$ENV{XDG_CACHE_HOME}/korvelin")
  else()
    set(cache "$ENV{HOME}/.cache/korvelin")
  endif()
  set(KORVELIN_PDFIUM_CACHE "${cache}/libpdfium.so" CACHE FILEPATH "PDFium library fetched by scripts/setup pdfium")
  if(EXISTS "${KORVELIN_PDFIUM_CACHE}")
    configure_file("${KORVELIN_PDFIUM_CACHE}" "${CMAKE_BINARY_DIR}/bin/pdfium/libpdfium.so" COPYONLY)
    set(KORVELIN_HAVE_PDFIUM ON PARENT_SCOPE)
  else()
    message(WARNING "PDFium is missing: run scripts/setup pdfium")
    set(KORVELIN_HAVE_PDFIUM OFF PARENT_SCOPE)
  endif()
endfunction()
