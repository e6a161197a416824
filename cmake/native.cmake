# Native build: the plug-in sources against the stand-in of compat/win32.

option(GEMIMG_SANITIZE "Build with AddressSanitizer and UBSan" OFF)
option(GEMIMG_TESTS "Build the tests" ON)
option(GEMIMG_BENCH "Build the benchmarks" OFF)
option(GEMIMG_FUZZ "Build the libFuzzer targets (clang)" OFF)

if(GEMIMG_SANITIZE)
  set(SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${SAN_FLAGS})
  add_link_options(${SAN_FLAGS})
endif()

# Release builds optimise across files, so that the plug-in's calls of the
# utility library (a fill or copy of a few bytes for every record) can be
# inlined natively; the DLL still calls VX32MISC.
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT GEMIMG_SANITIZE AND NOT GEMIMG_FUZZ)
  include(CheckIPOSupported)
  check_ipo_supported(RESULT GEMIMG_IPO OUTPUT GEMIMG_IPO_WHY)
  if(GEMIMG_IPO)
    set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
  endif()
endif()

find_program(WINDRES NAMES i686-w64-mingw32-windres windres REQUIRED)

# The very resource bytes of the DLL, compiled once and embedded.
set(PLUGIN_RES ${CMAKE_BINARY_DIR}/plugin.res)
set(PLUGIN_RES_CPP ${CMAKE_BINARY_DIR}/plugin_res.cpp)
add_custom_command(
  OUTPUT ${PLUGIN_RES}
  COMMAND ${WINDRES} -I${CMAKE_SOURCE_DIR}/res -O res ${CMAKE_SOURCE_DIR}/res/plugin.rc -o ${PLUGIN_RES}
  DEPENDS ${CMAKE_SOURCE_DIR}/res/plugin.rc ${CMAKE_SOURCE_DIR}/res/resource_ids.h
  VERBATIM)
add_custom_command(
  OUTPUT ${PLUGIN_RES_CPP}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${PLUGIN_RES} -DOUTPUT=${PLUGIN_RES_CPP}
          -DNAME=PluginResBytes -DNAME_SIZE=PluginResSize -P ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
  DEPENDS ${PLUGIN_RES} ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
  VERBATIM)

add_imgvariant_library()

file(GLOB COMPAT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/compat/win32/*.cpp)
add_library(win32compat STATIC ${COMPAT_SOURCES})
target_include_directories(win32compat PUBLIC ${CMAKE_SOURCE_DIR}/compat/win32)
target_compile_options(win32compat PRIVATE ${GEMIMG_WARNINGS})

add_library(vx32misc STATIC ${CMAKE_SOURCE_DIR}/host/vx32misc/vx32misc.cpp)
target_include_directories(vx32misc PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/host/vx32misc)
target_link_libraries(vx32misc PUBLIC win32compat)
target_compile_options(vx32misc PRIVATE ${GEMIMG_WARNINGS})

# The plug-in as a static library; exports are plain functions here.
add_library(vx32timg STATIC ${PLUGIN_SOURCES} ${CMAKE_SOURCE_DIR}/src/plugin/native_module.cpp
                            ${PLUGIN_RES_CPP})
target_include_directories(vx32timg PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/res)
target_link_libraries(vx32timg PUBLIC win32compat vx32misc)
target_compile_options(vx32timg PRIVATE ${GEMIMG_WARNINGS} -fno-exceptions -fno-rtti)

# The host's own IMG writer on the shared record grammar: no Windows calls,
# no plug-in internals.

find_package(PNG REQUIRED)
add_executable(gemimg ${GEMIMG_SOURCES} ${CMAKE_SOURCE_DIR}/host/gemimg/plugin_native.cpp)
target_include_directories(gemimg PRIVATE ${CMAKE_SOURCE_DIR}/host)
target_compile_definitions(gemimg PRIVATE GEMIMG_HAVE_PNG=1 GEMIMG_VERSION="${PROJECT_VERSION}")
target_link_libraries(gemimg PRIVATE vx32timg imgvariant)
# A Release gemimg is linked statically where the static libraries are
# there: it then starts in about a third of the time (no shared objects to
# map and bind), which counts for a tool run once per file. Sanitizer and
# fuzzing builds cannot link statically.
set(GEMIMG_STATIC_DEFAULT OFF)
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT GEMIMG_SANITIZE AND NOT GEMIMG_FUZZ)
  set(GEMIMG_STATIC_DEFAULT ON)
endif()
option(GEMIMG_STATIC "Link gemimg statically" ${GEMIMG_STATIC_DEFAULT})
find_library(GEMIMG_PNG_STATIC NAMES libpng16.a libpng.a)
find_library(GEMIMG_Z_STATIC NAMES libz.a)
if(GEMIMG_STATIC AND GEMIMG_PNG_STATIC AND GEMIMG_Z_STATIC)
  target_include_directories(gemimg PRIVATE ${PNG_INCLUDE_DIRS})
  target_link_libraries(gemimg PRIVATE ${GEMIMG_PNG_STATIC} ${GEMIMG_Z_STATIC} m)
  target_link_options(gemimg PRIVATE -static)
else()
  target_link_libraries(gemimg PRIVATE PNG::PNG)
endif()
target_compile_options(gemimg PRIVATE ${GEMIMG_WARNINGS})
install(TARGETS gemimg RUNTIME DESTINATION bin)

if(GEMIMG_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  # The parts of gemimg that stand alone (the choice of output, row
  # conversion, paths), for their own unit tests.
  add_library(gemimg_parts STATIC ${CMAKE_SOURCE_DIR}/host/gemimg/output_plan.cpp
                                  ${CMAKE_SOURCE_DIR}/host/gemimg/row_convert.cpp
                                  ${CMAKE_SOURCE_DIR}/host/gemimg/raster.cpp
                                  ${CMAKE_SOURCE_DIR}/host/gemimg/host_file.cpp
                                  ${CMAKE_SOURCE_DIR}/host/gemimg/os_posix.cpp)
  target_include_directories(gemimg_parts PUBLIC ${CMAKE_SOURCE_DIR}/host)
  target_compile_definitions(gemimg_parts PRIVATE GEMIMG_HAVE_PNG=1)
  target_link_libraries(gemimg_parts PUBLIC vx32timg imgvariant)
  target_compile_options(gemimg_parts PRIVATE ${GEMIMG_WARNINGS})
  file(GLOB TEST_SUPPORT CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/native/support/*.cpp)
  add_library(test_support STATIC ${TEST_SUPPORT})
  target_include_directories(test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests/native)
  target_link_libraries(test_support PUBLIC vx32timg imgvariant GTest::gtest)
  target_compile_definitions(test_support PUBLIC
    GEMIMG_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    GEMIMG_BINARY_DIR="${CMAKE_BINARY_DIR}"
    GEMIMG_CORPUS_DIR="${CMAKE_SOURCE_DIR}/../shared/corpus/real")
  # One test program per *_test.cpp, so areas build and run independently.
  file(GLOB TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/native/*_test.cpp)
  foreach(source ${TEST_SOURCES})
    get_filename_component(name ${source} NAME_WE)
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE test_support gemimg_parts GTest::gtest_main)
    target_compile_options(${name} PRIVATE ${GEMIMG_WARNINGS})
    add_test(NAME ${name} COMMAND ${name})
    if(name STREQUAL "variant_read_test")
      # gemimg's adapter of the variant reader, tested on its own.
      target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/host/gemimg/img_variant_source.cpp
                                     ${CMAKE_SOURCE_DIR}/host/gemimg/raster.cpp)
      target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/host)
    endif()
    set_tests_properties(${name} PROPERTIES ENVIRONMENT
      "GEMIMG_BIN=$<TARGET_FILE:gemimg>;ASAN_OPTIONS=detect_leaks=1:abort_on_error=0")
  endforeach()
  # Tests of the command line, driven through the installed-like binary.
  file(GLOB CLI_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/cli/*.sh)
  foreach(script ${CLI_TESTS})
    get_filename_component(name ${script} NAME_WE)
    add_test(NAME cli_${name} COMMAND bash ${script} $<TARGET_FILE:gemimg> ${CMAKE_SOURCE_DIR})
    set_tests_properties(cli_${name} PROPERTIES SKIP_RETURN_CODE 77)
  endforeach()
endif()

if(GEMIMG_BENCH)
  find_package(benchmark REQUIRED)
  file(GLOB BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
  if(BENCH_SOURCES)
    add_executable(gemimg_bench ${BENCH_SOURCES})
    target_link_libraries(gemimg_bench PRIVATE vx32timg benchmark::benchmark)
  endif()
  # The variant reader against FFmpeg (bench/variant_bench/section.sh).
  add_executable(variant_bench ${CMAKE_SOURCE_DIR}/bench/variant_bench/variant_bench.cpp)
  target_include_directories(variant_bench PRIVATE ${CMAKE_SOURCE_DIR}/src/codec)
  target_link_libraries(variant_bench PRIVATE imgvariant)
  target_compile_options(variant_bench PRIVATE ${GEMIMG_WARNINGS})
endif()

# Fuzz targets: with GEMIMG_FUZZ each is a libFuzzer program (clang; the
# plug-in and VX32MISC get coverage instrumentation too). Otherwise each is
# built with a plain main that replays files, and a ctest replays the seeds
# and the kept regression inputs.
file(GLOB FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/*_fuzz.cpp)
if(GEMIMG_FUZZ)
  target_compile_options(vx32timg PRIVATE -fsanitize=fuzzer-no-link)
  target_compile_options(vx32misc PRIVATE -fsanitize=fuzzer-no-link)
  target_compile_options(imgvariant PRIVATE -fsanitize=fuzzer-no-link)
  foreach(source ${FUZZ_SOURCES})
    get_filename_component(name ${source} NAME_WE)
    add_executable(${name} ${source})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz)
    target_link_libraries(${name} PRIVATE vx32timg imgvariant)
    target_compile_options(${name} PRIVATE ${GEMIMG_WARNINGS} -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  endforeach()
elseif(GEMIMG_TESTS)
  foreach(source ${FUZZ_SOURCES})
    get_filename_component(name ${source} NAME_WE)
    add_executable(${name}_replay ${source} ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
    target_include_directories(${name}_replay PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz)
    target_link_libraries(${name}_replay PRIVATE vx32timg imgvariant)
    target_compile_options(${name}_replay PRIVATE ${GEMIMG_WARNINGS})
    add_test(NAME fuzz_replay_${name}
             COMMAND ${name}_replay ${CMAKE_SOURCE_DIR}/tests/fuzz/seeds/${name}
                     ${CMAKE_SOURCE_DIR}/tests/fuzz/regressions/${name})
    set_tests_properties(fuzz_replay_${name} PROPERTIES ENVIRONMENT
      "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0")
  endforeach()
endif()

# gemimg's manual page, made by gemimg itself from the words of its --help.
include(GNUInstallDirs)
add_custom_command(TARGET gemimg POST_BUILD
  COMMAND sh -c "\"$<TARGET_FILE:gemimg>\" --man > \"${CMAKE_BINARY_DIR}/gemimg.1\""
  VERBATIM)
install(FILES ${CMAKE_BINARY_DIR}/gemimg.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
