# Included when HARLUNE_SANITIZE is on. Every AddressSanitizer and LeakSanitizer report, also
# one from a passing test or from a program a test starts, goes to a file in
# sanitizer-reports/; the SanitizerReports test runs after all the others and fails, showing
# the reports, when there is any. UndefinedBehaviorSanitizer ignores log_path: it reports on
# the program's error output and ends the program there, so the test fails with it.
set(reports ${CMAKE_BINARY_DIR}/sanitizer-reports)
set(suppressions ${CMAKE_CURRENT_LIST_DIR}/lsan.supp)
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/sanitizer-environment.cmake @ONLY CONTENT [[
# ctest reads this before the test lists, so the options reach test discovery too.
file(REMOVE_RECURSE "@reports@")
file(MAKE_DIRECTORY "@reports@")
set(ENV{ASAN_OPTIONS} "log_path=@reports@/report:log_exe_name=1:print_suppressions=0:detect_leaks=1")
set(ENV{LSAN_OPTIONS} "suppressions=@suppressions@")
set(ENV{UBSAN_OPTIONS} "print_stacktrace=1:halt_on_error=1")
]])
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/sanitizer-environment.cmake)

add_test(NAME SanitizerReports
  COMMAND ${CMAKE_COMMAND} -DREPORTS=${reports} -P ${CMAKE_CURRENT_LIST_DIR}/CheckReports.cmake)
set_tests_properties(SanitizerReports PROPERTIES FIXTURES_CLEANUP sanitized LABELS Sanitizers)
set(HARLUNE_TEST_FIXTURE FIXTURES_REQUIRED sanitized)
