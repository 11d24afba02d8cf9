# Compile settings for kadu's own targets. They are attached per target so a
# consumer's flags are never touched.

add_library(kadu_warnings INTERFACE)
target_compile_options(kadu_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
  -Wnull-dereference -Wdouble-promotion -Wimplicit-fallthrough
  # g++ 12 reports std::string assignments at -O3 as overlapping copies
  # (GCC bug 105329); the warning says nothing about kadu's code.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>
  $<$<BOOL:${KADU_WERROR}>:-Werror>)

# kadu_component_settings(<target>): C++23 and warnings, private to the target.
function(kadu_component_settings target)
  target_compile_features(${target} PUBLIC cxx_std_23)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:kadu_warnings>)
endfunction()

# kadu_add_test(<name> SOURCES <file>... [LIBRARIES <target>...] [NO_MAIN])
# A GoogleTest program of kadu's, registered with CTest under <name>. It links
# GTest's main unless NO_MAIN is given (the program has its own).
function(kadu_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 test "NO_MAIN" "" "SOURCES;LIBRARIES")
  add_executable(${name} ${test_SOURCES})
  if(test_NO_MAIN)
    target_link_libraries(${name} PRIVATE ${test_LIBRARIES} GTest::gtest)
  else()
    target_link_libraries(${name} PRIVATE ${test_LIBRARIES} GTest::gtest_main)
  endif()
  kadu_component_settings(${name})
  if(simdjson::simdjson IN_LIST test_LIBRARIES)
    # g++ 12 at -O3 sees possible null dereferences inside simdjson's DOM and
    # libstdc++'s stream iterators once they are inlined into a test. (Set on
    # the sources, as target options come before the shared warning flags.)
    set_source_files_properties(${test_SOURCES} TARGET_DIRECTORY ${name}
                                PROPERTIES COMPILE_OPTIONS -Wno-null-dereference)
  endif()
  add_test(NAME ${name} COMMAND ${name})
endfunction()
