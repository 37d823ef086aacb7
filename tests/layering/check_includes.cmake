# The emulated PC (src/platform/host/pc, bios_dos, linux_io) and the modem
# simulator (sim/modem) include nothing of each other, but for the clock and
# the line that the simulator sits on; only src/platform/host/wiring takes
# both. Run as: cmake -DROOT=<source folder> -P check_includes.cmake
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

# The emulated PC: a quoted include that is found only in sim/modem.
file(GLOB pc_files ${host}/pc/* ${host}/bios_dos/* ${host}/linux_io/*)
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

if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "the emulated PC and the simulator include nothing of each other")
