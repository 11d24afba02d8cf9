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
