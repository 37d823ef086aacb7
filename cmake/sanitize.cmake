# AddressSanitizer and UndefinedBehaviorSanitizer for everything that runs on
# the host. Any report ends the process with an error, so a test that meets
# one fails. FLX.EXE is not affected: its objects add -fno-sanitize=all, and
# they are linked by ld without a runtime.
option(FLX_SANITIZE "Build the host code, tools and tests with ASan and UBSan" OFF)
if(FLX_SANITIZE)
  string(APPEND CMAKE_CXX_FLAGS " -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer")
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -fsanitize=address,undefined")
  string(APPEND CMAKE_SHARED_LINKER_FLAGS " -fsanitize=address,undefined")
endif()
