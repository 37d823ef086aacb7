# The emulated PC (everything under src/platform/host) and the modem
# simulator (sim/modem) include nothing of each other, but for the clock and
# the line that the simulator sits on; only wiring/, a folder above both,
# takes both, and neither reaches up into it. flx-many (many/) reads of
# flx's code only the forms of a line value (wiring/line_forms.h) and the
# reading of a TCP address (linux_io/tcp_address.h), and those take nothing
# of the emulated PC, the simulator or the rest of the wiring. Run as:
# cmake -DROOT=<source folder> -P check_includes.cmake
cmake_minimum_required(VERSION 3.20)  # if(IN_LIST)
set(host ${ROOT}/src/platform/host)
set(sim ${ROOT}/sim/modem)
set(faults "")

function(includes_of file out)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  set(names "")
  foreach(l ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" name "${l}")
    list(APPEND names ${name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# The emulated PC: a quoted include that is found only in sim/modem, or one
# of the wiring's. The wiring has no place inside it.
if(EXISTS ${host}/wiring)
  list(APPEND faults "${host}/wiring: the wiring is above the emulated PC, in ${ROOT}/wiring")
endif()
file(GLOB_RECURSE pc_files ${host}/*.h ${host}/*.cpp)
foreach(f ${pc_files})
  get_filename_component(dir ${f} DIRECTORY)
  includes_of(${f} names)
  foreach(n ${names})
    if(EXISTS ${sim}/${n} AND NOT EXISTS ${host}/${n} AND NOT EXISTS ${ROOT}/src/${n}
       AND NOT EXISTS ${ROOT}/src/platform/${n} AND NOT EXISTS ${host}/include/${n} AND NOT EXISTS ${dir}/${n})
      list(APPEND faults "${f} includes the simulator's ${n}")
    endif()
    if(n MATCHES "^wiring/")
      list(APPEND faults "${f} includes ${n}: the wiring is above the emulated PC")
    endif()
    if(EXISTS ${ROOT}/wiring/${n} AND NOT EXISTS ${dir}/${n})
      list(APPEND faults "${f} includes the wiring's ${n}: the wiring is above the emulated PC")
    endif()
  endforeach()
endforeach()

# The simulator: of the emulated PC, the clock and the line alone.
file(GLOB sim_files ${sim}/*.h ${sim}/*.cpp)
foreach(f ${sim_files})
  includes_of(${f} names)
  foreach(n ${names})
    if(n MATCHES "^(pc|bios_dos|linux_io|wiring)/" AND NOT n MATCHES "^pc/(clock|line)\\.h$")
      list(APPEND faults "${f} includes ${n}: the simulator takes only pc/clock.h and pc/line.h")
    endif()
  endforeach()
endforeach()

# flx-many: the forms and the TCP address alone, not the wiring's line
# values (which build lines on the emulated PC and the simulator).
set(forms_headers "wiring/line_forms.h;linux_io/tcp_address.h")
file(GLOB many_files ${ROOT}/many/*.h ${ROOT}/many/*.cpp)
foreach(f ${many_files})
  get_filename_component(dir ${f} DIRECTORY)
  includes_of(${f} names)
  foreach(n ${names})
    if(n IN_LIST forms_headers OR EXISTS ${dir}/${n})
      continue()
    endif()
    if(n MATCHES "^(pc|bios_dos|linux_io|wiring)/" OR EXISTS ${sim}/${n} OR EXISTS ${host}/${n})
      list(APPEND faults "${f} includes ${n}: flx-many takes of flx only wiring/line_forms.h and linux_io/tcp_address.h")
    endif()
  endforeach()
endforeach()

# The forms and the TCP address: only each other.
foreach(f ${ROOT}/wiring/line_forms.h ${ROOT}/wiring/line_forms.cpp
          ${host}/linux_io/tcp_address.h ${host}/linux_io/tcp_address.cpp)
  includes_of(${f} names)
  foreach(n ${names})
    if(NOT n IN_LIST forms_headers)
      list(APPEND faults "${f} includes ${n}: the forms of a line value take nothing of the emulated PC or the simulator")
    endif()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "the emulated PC and the simulator include nothing of each other; flx-many takes only the forms")
