# The fuzz targets (tests/fuzz/CMakeLists.txt, a project of its own) are
# built with clang++ and libFuzzer in <build>/fuzz, and run by the tests for
# a short fixed number of executions each. Not in the sanitizer build: the
# targets carry ASan and UBSan themselves.
find_program(FLX_CLANGXX NAMES clang++-14 clang++)
set(FLX_FUZZ_OK OFF)
if(FLX_CLANGXX AND NOT FLX_SANITIZE)
  execute_process(COMMAND ${FLX_CLANGXX} -print-file-name=libclang_rt.fuzzer-x86_64.a
                  OUTPUT_VARIABLE flx_fuzzer_lib OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${flx_fuzzer_lib}" AND EXISTS "${flx_fuzzer_lib}")
    set(FLX_FUZZ_OK ON)
  endif()
endif()
if(FLX_FUZZ_OK)
  include(ExternalProject)
  set(FLX_FUZZ_DIR ${PROJECT_BINARY_DIR}/fuzz)
  ExternalProject_Add(flx_fuzz
    SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
    BINARY_DIR ${FLX_FUZZ_DIR}
    CMAKE_ARGS -DCMAKE_CXX_COMPILER=${FLX_CLANGXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
               -DFLX_GENERATED=${PROJECT_BINARY_DIR}/generated
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    DEPENDS flx_payload_generate flx_payload_small_generate)
  # Executions per target in the test command: a whole-run target runs each
  # input in place, well under a millisecond each on the small images.
  set(FLX_FUZZ_RUNS_ihex 20000)
  set(FLX_FUZZ_RUNS_argv 3000)
  set(FLX_FUZZ_RUNS_config 5000)
  set(FLX_FUZZ_RUNS_modem 5000)
  foreach(target argv config modem ihex)
    add_test(NAME Fuzz.${target}
             COMMAND ${CMAKE_CURRENT_LIST_DIR}/run.sh ${FLX_FUZZ_DIR}/fuzz_${target}
                     ${CMAKE_CURRENT_LIST_DIR}/corpus/${target} ${FLX_FUZZ_DIR}/work/${target}
                     ${FLX_FUZZ_RUNS_${target}})
    set_tests_properties(Fuzz.${target} PROPERTIES LABELS fuzz TIMEOUT 600)
  endforeach()
  # The reset between runs in place: the seeds, inputs that end in each way
  # (tests/fuzz/reset) and what the fuzzer makes of them, each run in place
  # after the others and in a fresh process, with the same outcome required.
  # ModemAtATimeLimit ends every run at 3 virtual seconds, wherever the
  # download is then.
  set(flx_reset_modem ${CMAKE_CURRENT_LIST_DIR}/corpus/modem ${CMAKE_CURRENT_LIST_DIR}/reset/modem)
  foreach(check Modem ModemAtATimeLimit Argv Config)
    string(REGEX REPLACE "AtATimeLimit$" "" target ${check})
    string(TOLOWER ${target} target)
    set(folders ${CMAKE_CURRENT_LIST_DIR}/corpus/${target})
    if(target STREQUAL "modem")
      set(folders ${flx_reset_modem})
    endif()
    add_test(NAME FuzzReset.${check}
             COMMAND ${CMAKE_CURRENT_LIST_DIR}/reset.sh ${FLX_FUZZ_DIR}/fuzz_${target}
                     ${FLX_FUZZ_DIR}/work/reset-${check} 300 ${folders})
    set_tests_properties(FuzzReset.${check} PROPERTIES LABELS fuzz TIMEOUT 600)
  endforeach()
  set_tests_properties(FuzzReset.ModemAtATimeLimit PROPERTIES ENVIRONMENT FLX_FUZZ_TIME_LIMIT=3)
else()
  message(STATUS "fuzz targets not built: they need clang++ with libFuzzer (Debian: clang, libfuzzer-14-dev)")
endif()
