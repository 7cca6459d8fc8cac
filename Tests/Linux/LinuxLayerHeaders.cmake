# Every header of the Linux layer refuses to compile in a target that does not link the layer:
# compiled on its own without HARLUNE_LINUX_LAYER, each one must stop at the layer's #error.
# Usage: cmake -DCXX=compiler -DSOURCES=Sources folder -P LinuxLayerHeaders.cmake
file(GLOB headers ${SOURCES}/Platform/Linux/*.h)
list(FILTER headers EXCLUDE REGEX "/LinuxLayer\\.h$")
if(NOT headers)
  message(FATAL_ERROR "no headers found in ${SOURCES}/Platform/Linux")
endif()
set(open)
foreach(header IN LISTS headers)
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only -x c++ -I ${SOURCES} ${header}
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
  if(status EQUAL 0 OR NOT out MATCHES "Platform/Linux is for main and the Linux tests only")
    list(APPEND open ${header})
  endif()
endforeach()
if(open)
  list(JOIN open "\n  " shown)
  message(FATAL_ERROR "compile outside the Linux layer:\n  ${shown}")
endif()
