# cmake -DREPORTS=<folder> -P CheckReports.cmake: prints every sanitizer report in the folder
# and fails when there is one.
file(GLOB reports "${REPORTS}/*")
if(NOT reports)
  return()
endif()
foreach(report IN LISTS reports)
  file(READ ${report} text)
  message("== ${report}\n${text}")
endforeach()
list(LENGTH reports count)
message(FATAL_ERROR "${count} sanitizer report(s), shown above")
