# Build-wide settings of the Windows build: VX32TIMG.fio, our VX32MISC.dll,
# gemimg.exe and the test programs that run under Wine.
enable_language(RC)

# The C and C++ runtimes linked in: the DLLs depend on system DLLs (and the
# plug-in on VX32MISC) only.
set(GEMIMG_WIN32_STATIC_RUNTIME -static -static-libgcc -static-libstdc++)
find_program(GEMIMG_DLLTOOL NAMES i686-w64-mingw32-dlltool REQUIRED)

# ctest runs the Windows programs under Wine, inside Xvfb, in a throw-away
# prefix (see tests/wine/wine_run.sh).
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/wine/wine_run.sh)
endif()
