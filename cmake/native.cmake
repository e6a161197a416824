# Build-wide settings of the native build: the plug-in's sources against the
# stand-in of compat/win32, on Linux.

if(GEMIMG_SANITIZE)
  set(GEMIMG_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
  add_compile_options(${GEMIMG_SAN_FLAGS})
  add_link_options(${GEMIMG_SAN_FLAGS})
endif()

# Release builds optimise across files, so that the plug-in's calls of the
# utility library (a fill or copy of a few bytes for every record) can be
# inlined natively; the DLL still calls VX32MISC.
set(GEMIMG_OPTIMISED OFF)
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT GEMIMG_SANITIZE AND NOT GEMIMG_FUZZ)
  set(GEMIMG_OPTIMISED ON)
  include(CheckIPOSupported)
  check_ipo_supported(RESULT GEMIMG_IPO OUTPUT GEMIMG_IPO_WHY)
  if(GEMIMG_IPO)
    set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
  endif()
endif()

find_program(GEMIMG_WINDRES NAMES i686-w64-mingw32-windres windres REQUIRED)
