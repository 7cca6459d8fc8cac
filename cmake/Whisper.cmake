# whisper.cpp: an installed copy when CMake finds one, otherwise built from source fetched
# by scripts/fetch-whisper into .deps/ (git-ignored; its configure step writes there).
find_package(whisper QUIET)
if(TARGET whisper)
  message(WARNING "Using the installed whisper.cpp (${whisper_DIR}). It lacks what Harlune builds "
    "into its own copy: scripts/whisper.cpp.patch (Accuracy's language detection encodes the whole "
    "30 s window, and Quit waits for a running encoder), -O3, and ggml's own thread pool (with "
    "OpenMP a dictation slows many times over while other programs keep cores busy).")
else()
  set(HARLUNE_WHISPER_SOURCE "${CMAKE_SOURCE_DIR}/.deps/whisper.cpp-1.9.1" CACHE PATH
    "whisper.cpp source tree")
  # Run at every configure: it returns at once when the tree matches the pinned package and
  # the patch, and fetches again when either changed.
  execute_process(COMMAND "${CMAKE_SOURCE_DIR}/scripts/fetch-whisper" "${HARLUNE_WHISPER_SOURCE}"
    RESULT_VARIABLE fetch_result)
  if(NOT fetch_result EQUAL 0)
    if(NOT EXISTS "${HARLUNE_WHISPER_SOURCE}/CMakeLists.txt")
      message(FATAL_ERROR "Could not fetch the whisper.cpp source (scripts/fetch-whisper)")
    endif()
    message(WARNING "Could not fetch whisper.cpp again; building the older tree in ${HARLUNE_WHISPER_SOURCE}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/scripts/fetch-whisper" "${CMAKE_SOURCE_DIR}/scripts/whisper.cpp.patch")
  set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
  set(GGML_CCACHE OFF CACHE BOOL "" FORCE)
  # ggml's own thread pool: OpenMP's barriers wait for a thread the scheduler has put behind
  # another program, and a decode beside one busy core took many times its quiet time.
  set(GGML_OPENMP OFF CACHE BOOL "" FORCE)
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
  # 0.6 of the time that -O2 takes; scripts/bench shows it). Built without warnings: its own
  # are many at -O3 and none of them ours.
  foreach(target whisper ggml ggml-base ggml-cpu)
    if(TARGET ${target})
      target_compile_options(${target} PRIVATE -O3 -w)
    endif()
  endforeach()
  if(NOT EXISTS "${HARLUNE_WHISPER_SOURCE}/.harlune-fetch")
    message(WARNING "${HARLUNE_WHISPER_SOURCE} lacks scripts/whisper.cpp.patch: Accuracy's language "
      "detection encodes the whole window and Quit waits for a running encoder.")
  endif()
endif()
