# zelt_add_gtest(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [TIMEOUT seconds]
#                [PROGRAMS MACRO=target ...])
# Builds one GoogleTest program and registers each of its tests with CTest
# (listed right after linking), so every test runs in a process of its own:
# the client core is a process-wide singleton. Each PROGRAMS entry names a
# program the tests start: MACRO holds its path, and it is built first.
function(zelt_add_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;PROGRAMS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  foreach(program IN LISTS ARG_PROGRAMS)
    string(REPLACE "=" ";" macro_and_target "${program}")
    list(GET macro_and_target 0 macro)
    list(GET macro_and_target 1 target)
    target_compile_definitions(${name} PRIVATE ${macro}="$<TARGET_FILE:${target}>")
    add_dependencies(${name} ${target})
  endforeach()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()
