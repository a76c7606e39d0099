# Makes a manual page from a program's --help and --version with help2man:
#
#   cmake -DHELP2MAN=... -DPROGRAM=... -DNAME=... -DINCLUDE=... -DOUTPUT=... -P help2man.cmake
#
# help2man takes a usage line for a synopsis only when it starts "Usage:"
# and stands alone; one that does not, which help2man leaves at the head of
# the description, is made the synopsis here.
foreach(_var IN ITEMS HELP2MAN PROGRAM NAME INCLUDE OUTPUT)
  if(NOT DEFINED ${_var})
    message(FATAL_ERROR "help2man.cmake: -D${_var}=... is missing")
  endif()
endforeach()

execute_process(
  COMMAND "${HELP2MAN}" --no-info --section=1 "--name=${NAME}" "--include=${INCLUDE}" "${PROGRAM}"
  OUTPUT_VARIABLE page
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR page STREQUAL "")
  message(FATAL_ERROR "help2man failed on ${PROGRAM} (${status}): ${errors}")
endif()

if(page MATCHES "\n\\.SH DESCRIPTION\n[Uu]sage: ([^ \n]+) ([^\n]*)\n(\\.PP\n)?")
  set(usage "${CMAKE_MATCH_0}")
  set(synopsis "\n.SH SYNOPSIS\n.B ${CMAKE_MATCH_1}\n${CMAKE_MATCH_2}\n.SH DESCRIPTION\n")
  string(REPLACE "${usage}" "${synopsis}" page "${page}")
endif()
if(NOT page MATCHES "\n\\.SH SYNOPSIS\n")
  message(FATAL_ERROR "help2man.cmake: no usage line in ${PROGRAM} --help")
endif()

file(WRITE "${OUTPUT}" "${page}")
