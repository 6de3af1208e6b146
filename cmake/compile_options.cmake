# Compile options every target of the project shares.
#
# Double arithmetic must round every operation to double in the order the
# code gives it: SSE2 on i686 (x87 would keep extended precision) and no
# contraction of a*b+c into fused multiply-adds on either build.

# Warnings as errors where TILECHART_WERROR asks for them.
function(tc_warnings_as_errors target)
  if(TILECHART_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Shared libraries list every symbol they need, except under
# ThreadSanitizer, whose runtime only the executable carries.
if(TILECHART_TSAN)
  set(TC_NO_UNDEFINED "")
else()
  set(TC_NO_UNDEFINED -Wl,--no-undefined)
endif()

function(tc_defaults target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -ffp-contract=off)
  tc_warnings_as_errors(${target})
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "i686|i386|x86$")
    target_compile_options(${target} PRIVATE -msse2 -mfpmath=sse)
  endif()
  if(TILECHART_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=all
                                             -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(TILECHART_TSAN)
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  endif()
endfunction()

# Options for code we compile but do not own (GoogleTest).
function(tc_foreign_defaults target)
  target_compile_options(${target} PRIVATE -ffp-contract=off)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "i686|i386|x86$")
    target_compile_options(${target} PRIVATE -msse2 -mfpmath=sse)
  endif()
endfunction()
