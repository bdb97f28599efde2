# Shared build settings and helpers for every Quorvel target.

add_library(quorvel_options INTERFACE)
target_compile_options(quorvel_options INTERFACE -Wall -Wextra -Wpedantic)
if(QUORVEL_WERROR)
  target_compile_options(quorvel_options INTERFACE -Werror)
endif()
if(QUORVEL_SANITIZE)
  target_compile_options(quorvel_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                   -fno-sanitize-recover=undefined)
  target_link_options(quorvel_options INTERFACE -fsanitize=address,undefined)
endif()
target_include_directories(quorvel_options INTERFACE ${CMAKE_SOURCE_DIR})

# quorvel_library(NAME <target> [DEPS <targets>...])
# A library made of every .cpp in the calling folder (not its subfolders).
function(quorvel_library)
  cmake_parse_arguments(ARG "" "NAME" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${ARG_NAME} STATIC ${sources})
  target_link_libraries(${ARG_NAME} PUBLIC quorvel_options ${ARG_DEPS})
endfunction()

# quorvel_test(NAME <executable> [DEPS <targets>...] [LABELS <labels>...])
# One test executable made of every .cpp in the calling folder, registered with ctest per test case.
function(quorvel_test)
  cmake_parse_arguments(ARG "" "NAME" "DEPS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${ARG_NAME} ${sources})
  target_link_libraries(${ARG_NAME} PRIVATE quorvel_options quorvel_test_support ${ARG_DEPS}
                                            GTest::gmock GTest::gtest_main)
  set(labels ${ARG_NAME})
  list(APPEND labels ${ARG_LABELS})
  gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${labels}"
                                  ENVIRONMENT "QUORVEL_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# quorvel_subdirectories(<dir>...): add each listed subfolder that has a CMakeLists.
macro(quorvel_subdirectories)
  foreach(sub ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/CMakeLists.txt)
      add_subdirectory(${sub})
    endif()
  endforeach()
endmacro()
