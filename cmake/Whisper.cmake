# whisper.cpp: an installed copy when CMake finds one, otherwise built from source fetched
# by scripts/fetch-whisper into .deps/ (git-ignored; its configure step writes there).
find_package(whisper QUIET)
if(NOT TARGET whisper)
  set(HARLUNE_WHISPER_SOURCE "${CMAKE_SOURCE_DIR}/.deps/whisper.cpp-1.9.1" CACHE PATH
    "whisper.cpp source tree")
  if(NOT EXISTS "${HARLUNE_WHISPER_SOURCE}/CMakeLists.txt")
    execute_process(COMMAND "${CMAKE_SOURCE_DIR}/scripts/fetch-whisper" "${HARLUNE_WHISPER_SOURCE}"
      RESULT_VARIABLE fetch_result)
    if(NOT fetch_result EQUAL 0)
      message(FATAL_ERROR "Could not fetch the whisper.cpp source (scripts/fetch-whisper)")
    endif()
  endif()
  set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
  set(GGML_CCACHE OFF CACHE BOOL "" FORCE)
  set(WHISPER_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
  set(WHISPER_BUILD_TESTS OFF CACHE BOOL "" FORCE)
  set(WHISPER_BUILD_SERVER OFF CACHE BOOL "" FORCE)
  if(HARLUNE_PORTABLE)
    set(GGML_NATIVE OFF CACHE BOOL "" FORCE)
  else()
    set(GGML_NATIVE ON CACHE BOOL "" FORCE)
  endif()
  add_subdirectory("${HARLUNE_WHISPER_SOURCE}" "${CMAKE_BINARY_DIR}/whisper.cpp" EXCLUDE_FROM_ALL SYSTEM)
  # Optimised whatever Harlune's build type: every dictation runs here (-O3 decodes in about
  # 0.6 of the time that -O2 takes; scripts/bench shows it).
  foreach(target whisper ggml ggml-base ggml-cpu)
    if(TARGET ${target})
      target_compile_options(${target} PRIVATE -O3)
    endif()
  endforeach()
  if(NOT EXISTS "${HARLUNE_WHISPER_SOURCE}/.harlune-patched")
    message(WARNING "${HARLUNE_WHISPER_SOURCE} lacks scripts/whisper.cpp.patch: Accuracy's language "
      "detection encodes the whole window and Quit waits for a running encoder. Fetch it anew with scripts/fetch-whisper.")
  endif()
endif()
