# Shared build settings and helpers for every Quorvel target.

add_library(quorvel_options INTERFACE)
target_compile_options(quorvel_options INTERFACE -Wall -Wextra -Wpedantic)
if(QUORVEL_WERROR)
  target_compile_options(quorvel_options INTERFACE -Werror)
endif()
# Debian's hardening flags, as dpkg-buildflags gives them, in every optimised build: the programs,
# the root daemon among them, are built as Debian builds its own (position-independent as well,
# see the top CMakeLists). Fortified functions need the optimizer, so code compiled without it
# (test code, see quorvel_test_compile_options) goes without them.
set(quorvel_optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
target_compile_options(quorvel_options INTERFACE
                       $<${quorvel_optimised}:-fstack-protector-strong -Wformat -Werror=format-security>)
target_compile_definitions(quorvel_options INTERFACE
                           $<$<AND:${quorvel_optimised},$<NOT:$<BOOL:$<TARGET_PROPERTY:QUORVEL_UNOPTIMISED>>>>:_FORTIFY_SOURCE=2>)
target_link_options(quorvel_options INTERFACE $<${quorvel_optimised}:LINKER:-z,relro LINKER:-z,now>)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # sd-bus's and libbpf's macros expand to C99 compound literals and GNU statement expressions in
  # our code; GCC, which builds the programs, says nothing of what system headers' macros make.
  target_compile_options(quorvel_options INTERFACE -Wno-c99-extensions -Wno-gnu-statement-expression)
endif()
if(QUORVEL_SANITIZE)
  target_compile_options(quorvel_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                   -fno-sanitize-recover=undefined)
  target_link_options(quorvel_options INTERFACE -fsanitize=address,undefined)
endif()
target_include_directories(quorvel_options INTERFACE ${CMAKE_SOURCE_DIR})
# Some libraries' pkg-config flags define it (glibc ignores it); defined for all, since precompiled
# headers can only be used with the definitions they were made with.
target_compile_definitions(quorvel_options INTERFACE _REENTRANT)

# quorvel_precompiled(NAME <target> [EXECUTABLE] [DEPS <targets>...] HEADERS <headers>...)
# A target that holds precompiled headers for others to reuse (REUSE_FROM): they can only be used
# with the flags they were made with, so it is a library, or an executable, like those that use them.
function(quorvel_precompiled)
  cmake_parse_arguments(ARG "EXECUTABLE" "NAME" "DEPS;HEADERS" ${ARGN})
  if(ARG_EXECUTABLE)
    add_executable(${ARG_NAME} ${CMAKE_SOURCE_DIR}/cmake/Precompiled.cpp)
  else()
    add_library(${ARG_NAME} STATIC ${CMAKE_SOURCE_DIR}/cmake/Precompiled.cpp)
  endif()
  target_link_libraries(${ARG_NAME} PRIVATE quorvel_options ${ARG_DEPS})
  set_target_properties(${ARG_NAME} PROPERTIES AUTOMOC OFF)
  target_precompile_headers(${ARG_NAME} PRIVATE ${ARG_HEADERS})
endfunction()

# The standard and JSON headers the libraries use most, precompiled once for all; the libraries that
# use Qt's widgets get a set with Qt's headers too (see main/shell).
set(QUORVEL_LIBRARY_HEADERS <nlohmann/json.hpp> <algorithm> <chrono> <filesystem> <functional> <map> <memory>
                            <mutex> <optional> <string> <thread> <vector>)
quorvel_precompiled(NAME quorvel_library_pch HEADERS ${QUORVEL_LIBRARY_HEADERS})
# The Qt headers the Qt layer and its tests use most.
set(QUORVEL_QT_HEADERS <QApplication> <QCheckBox> <QComboBox> <QFile> <QLabel> <QPainter> <QProcess> <QPushButton>
                       <QString> <QToolButton> <QWidget>)

# quorvel_library(NAME <target> [DEPS <targets>...])
# A library made of every .cpp in the calling folder (not its subfolders).
function(quorvel_library)
  cmake_parse_arguments(ARG "" "NAME" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${ARG_NAME} STATIC ${sources})
    target_link_libraries(${ARG_NAME} PUBLIC quorvel_options ${ARG_DEPS})
    if("Qt6::Widgets" IN_LIST ARG_DEPS AND TARGET quorvel_qt_library_pch)
      target_precompile_headers(${ARG_NAME} REUSE_FROM quorvel_qt_library_pch)
    else()
      target_precompile_headers(${ARG_NAME} REUSE_FROM quorvel_library_pch)
    endif()
  else()  # a folder that so far holds only headers
    add_library(${ARG_NAME} INTERFACE)
    target_link_libraries(${ARG_NAME} INTERFACE quorvel_options ${ARG_DEPS})
  endif()
endfunction()

# quorvel_test_compile_options(<target>): test code is compiled without optimization, which halves
# its compile time while the code under test keeps the build's. A test program's files are compiled
# a few at a time as one: most of the work for each is in the headers they share, Qt's and the
# test framework's, and in the code those make. So the names a test file keeps to itself must
# differ from those of the other files of its program.
function(quorvel_test_compile_options target)
  target_compile_options(${target} PRIVATE -O0)
  set_target_properties(${target} PROPERTIES QUORVEL_UNOPTIMISED ON UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
endfunction()
# The headers precompiled for every test program (see tests/support).
set(QUORVEL_TEST_HEADERS <gtest/gtest.h> <gmock/gmock.h> <algorithm> <chrono> <filesystem> <fstream> <functional>
                         <map> <memory> <optional> <sstream> <string> <thread> <vector>)

# quorvel_test(NAME <executable> [DEPS <targets>...] [LABELS <labels>...])
# One test executable made of every .cpp in the calling folder, registered with ctest per test case.
function(quorvel_test)
  cmake_parse_arguments(ARG "" "NAME" "DEPS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${ARG_NAME} ${sources})
  target_link_libraries(${ARG_NAME} PRIVATE quorvel_options quorvel_test_support ${ARG_DEPS}
                                            GTest::gmock quorvel_test_main)
  quorvel_test_compile_options(${ARG_NAME})
  target_precompile_headers(${ARG_NAME} REUSE_FROM quorvel_test_pch)
  set(labels ${ARG_NAME})
  list(APPEND labels ${ARG_LABELS})
  gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${labels}")
endfunction()

# quorvel_subdirectories(<dir>...): add each listed subfolder that has a CMakeLists.
macro(quorvel_subdirectories)
  foreach(sub ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/CMakeLists.txt)
      add_subdirectory(${sub})
    endif()
  endforeach()
endmacro()

if(QUORVEL_FUZZ)
  # Every library is instrumented for coverage (test code, which no fuzzer runs, is not); only the
  # fuzz targets link libFuzzer's main. Undefined behaviour aborts, so the fuzzer reports it as a
  # crash instead of printing and going on.
  target_compile_options(quorvel_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=undefined
                         $<$<NOT:$<BOOL:$<TARGET_PROPERTY:QUORVEL_UNOPTIMISED>>>:-fsanitize=fuzzer-no-link>)
  target_link_options(quorvel_options INTERFACE -fsanitize=address,undefined)
endif()

# quorvel_fuzzer(NAME <name>_fuzz [DEPS <targets>...]): a libFuzzer target of the .cpp files of the
# calling folder. Seeds go in fuzz/corpus/<name>/.
function(quorvel_fuzzer)
  cmake_parse_arguments(ARG "" "NAME" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${ARG_NAME} ${sources})
  target_link_libraries(${ARG_NAME} PRIVATE quorvel_options ${ARG_DEPS})
  target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(quorvel_fuzzers ${ARG_NAME})
endfunction()

# quorvel_benchmark(NAME <name>_bench [DEPS <targets>...]): a Google Benchmark program of the .cpp
# files of the calling folder.
function(quorvel_benchmark)
  cmake_parse_arguments(ARG "" "NAME" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${ARG_NAME} ${sources})
  target_link_libraries(${ARG_NAME} PRIVATE quorvel_options ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
