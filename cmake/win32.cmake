# Windows build: VX32TIMG.fio, our VX32MISC.dll, gemimg.exe and the tests
# that run under Wine.
enable_language(RC)

set(WIN32_STATIC_RUNTIME -static -static-libgcc -static-libstdc++)
find_program(DLLTOOL NAMES i686-w64-mingw32-dlltool REQUIRED)

# Import library for VX32MISC by ordinal only.
set(VX32MISC_IMPORT ${CMAKE_BINARY_DIR}/libvx32misc_import.a)
add_custom_command(
  OUTPUT ${VX32MISC_IMPORT}
  COMMAND ${DLLTOOL} -d ${CMAKE_SOURCE_DIR}/res/vx32misc_import.def -l ${VX32MISC_IMPORT}
  DEPENDS ${CMAKE_SOURCE_DIR}/res/vx32misc_import.def
  VERBATIM)
add_custom_target(vx32misc_import DEPENDS ${VX32MISC_IMPORT})

add_imgvariant_library()

add_library(vx32timg SHARED ${PLUGIN_SOURCES} ${CMAKE_SOURCE_DIR}/res/plugin.rc)
set_target_properties(vx32timg PROPERTIES OUTPUT_NAME VX32TIMG PREFIX "" SUFFIX ".fio")
target_include_directories(vx32timg PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/res)
target_compile_options(vx32timg PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${GEMIMG_WARNINGS} -fno-exceptions -fno-rtti>)
add_dependencies(vx32timg vx32misc_import)
target_link_options(vx32timg PRIVATE ${CMAKE_SOURCE_DIR}/res/VX32TIMG.def -Wl,--kill-at
                    ${WIN32_STATIC_RUNTIME})
target_link_libraries(vx32timg PRIVATE ${VX32MISC_IMPORT})

add_library(vx32misc SHARED ${CMAKE_SOURCE_DIR}/host/vx32misc/vx32misc.cpp)
set_target_properties(vx32misc PROPERTIES OUTPUT_NAME VX32MISC PREFIX "" SUFFIX ".dll")
target_include_directories(vx32misc PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/host/vx32misc)
target_compile_options(vx32misc PRIVATE ${GEMIMG_WARNINGS})
target_link_options(vx32misc PRIVATE ${CMAKE_SOURCE_DIR}/host/vx32misc/VX32MISC.def
                    ${WIN32_STATIC_RUNTIME})

# The host's own IMG writer (no Windows calls), built here so that the
# 32-bit MinGW compiler sees it too.

add_executable(gemimg ${GEMIMG_SOURCES} ${CMAKE_SOURCE_DIR}/host/gemimg/plugin_win32.cpp)
target_include_directories(gemimg PRIVATE ${CMAKE_SOURCE_DIR}/host ${CMAKE_SOURCE_DIR}/src
                           ${CMAKE_SOURCE_DIR}/res)
target_compile_definitions(gemimg PRIVATE GEMIMG_VERSION="${PROJECT_VERSION}")
target_compile_options(gemimg PRIVATE ${GEMIMG_WARNINGS})
target_link_libraries(gemimg PRIVATE vx32misc imgvariant)
target_link_options(gemimg PRIVATE ${WIN32_STATIC_RUNTIME})

# Tests run under Wine: one program per tests/wine/*_test.cpp.
file(GLOB WINE_SUPPORT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/wine/support/*.cpp)
file(GLOB WINE_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/wine/*_test.cpp)
foreach(source ${WINE_TESTS})
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source} ${WINE_SUPPORT})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/wine ${CMAKE_SOURCE_DIR}/tests/wine/support ${CMAKE_SOURCE_DIR}/src
                             ${CMAKE_SOURCE_DIR}/res ${CMAKE_SOURCE_DIR}/host)
  target_compile_options(${name} PRIVATE ${GEMIMG_WARNINGS})
  target_link_libraries(${name} PRIVATE vx32misc)
  target_link_options(${name} PRIVATE ${WIN32_STATIC_RUNTIME})
endforeach()

# Installed side by side: gemimg.exe finds VX32TIMG.fio and VX32MISC.dll
# beside itself.
install(TARGETS gemimg RUNTIME DESTINATION bin)
install(FILES $<TARGET_FILE:vx32timg> $<TARGET_FILE:vx32misc> DESTINATION bin)
install(FILES ${CMAKE_SOURCE_DIR}/docs/gemimg.1 DESTINATION share/man/man1)
