# Checks that a parse kernel compiled for extra CPU features keeps them to
# itself: in the kernel's object file, no function that other objects can
# see, outside the kernel's own namespaces (and simdjson's for that kernel),
# holds an instruction those features bring (AVX's VEX-coded ones, LZCNT,
# BMI1/2, CLMUL). Such a function is an inline function or template that
# other translation units define too, and the linker may keep this copy for
# all of them, so that a CPU without the features would run it. Functions
# local to the object (internal linkage) stay its own.
#   cmake -DOBJDUMP=<objdump> -DOBJECT=<object file> -DNAMESPACES=<regex> -P check_kernel_isolation.cmake
execute_process(COMMAND ${OBJDUMP} -t -C ${OBJECT} OUTPUT_VARIABLE symbols
                COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE ";" "," symbols "${symbols}")
string(REPLACE "\n" ";" symbols "${symbols}")
foreach(symbol IN LISTS symbols)
  if(symbol MATCHES "^[0-9a-f]+ l +F [^\t]*\t[0-9a-f]+ (\\.hidden )?(.*)$")
    string(MD5 key "${CMAKE_MATCH_2}")
    set(local_${key} TRUE)
  endif()
endforeach()
execute_process(COMMAND ${OBJDUMP} -d -C --no-show-raw-insn ${OBJECT}
                OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(function "")
set(offenders "")
set(kernel_instructions 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-f]+ <(.*)>:$")
    set(function "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^ *[0-9a-f]+:\t([a-z0-9]+)")
    set(mnemonic "${CMAKE_MATCH_1}")
    if(mnemonic MATCHES "^v" OR mnemonic MATCHES
       "^(lzcnt|andn|bextr|blsi|blsmsk|blsr|bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx|pclmulqdq)$")
      string(MD5 key "${function}")
      if(function MATCHES "${NAMESPACES}")
        math(EXPR kernel_instructions "${kernel_instructions} + 1")
      elseif(NOT local_${key})
        list(APPEND offenders "${function}: ${mnemonic}")
      endif()
    endif()
  endif()
endforeach()
if(offenders)
  list(REMOVE_DUPLICATES offenders)
  list(JOIN offenders "\n  " text)
  message(FATAL_ERROR "${OBJECT}: code outside the kernel uses its CPU features:\n  ${text}")
endif()
if(kernel_instructions EQUAL 0)
  message(FATAL_ERROR "${OBJECT}: no kernel code uses the CPU features; is it compiled for them?")
endif()
message(STATUS "${kernel_instructions} instructions of the CPU features, all inside the kernel")
