# Shared build rules: warnings, sanitizers, and the one-library-per-folder layout.

set(POLLWICK_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 raises false -Wrestrict alarms on inlined std::string concatenation
  # at -O2 and above (GCC bug 105329).
  list(APPEND POLLWICK_WARNINGS -Wno-restrict)
endif()

# The instrumented build: AddressSanitizer and UndefinedBehaviorSanitizer,
# and with POLLWICK_FUZZ (clang) also coverage for libFuzzer, so the one set of
# libraries serves both the test suite and the fuzz targets.
set(POLLWICK_SANITIZER_FLAGS "")
if(POLLWICK_SANITIZE OR POLLWICK_FUZZ)
  list(APPEND POLLWICK_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
# Coverage for libFuzzer goes only where a fuzzer looks: the libraries and the
# fuzz targets. Test code is left without it (about a tenth of its compile time).
set(POLLWICK_FUZZ_COVERAGE_FLAGS "")
if(POLLWICK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "POLLWICK_FUZZ needs clang (configure with CC=clang CXX=clang++).")
  endif()
  set(POLLWICK_FUZZ_COVERAGE_FLAGS -fsanitize=fuzzer-no-link)
endif()
if(POLLWICK_TSAN)
  list(APPEND POLLWICK_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(POLLWICK_SANITIZER_FLAGS)
  add_compile_options(${POLLWICK_SANITIZER_FLAGS})
endif()
# Outside the instrumented builds each function and object gets a section of
# its own, so that the program's link (--gc-sections) leaves out the code it
# never calls (a ninth of its text) and packs what it runs closer together.
if(NOT POLLWICK_SANITIZER_FLAGS)
  add_compile_options(-ffunction-sections -fdata-sections)
endif()

# Precompiled headers: the standard library, nlohmann/json and fmt (and for
# test code GoogleTest) are parsed once per build and kind of code instead of
# once per batch. One donor target per kind builds the header; every target of
# that kind reuses it, so all of them must share the donor's compile options.
# Only with clang: g++ 12 saved under a tenth, and with a precompiled header it
# loses the exemption of system headers from its warnings (false
# -Wstringop-overflow alarms from libstdc++'s std::string at -O3 surfaced as
# errors).
set(POLLWICK_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cmath> <cstddef> <cstdint> <cstdlib>
  <filesystem> <functional> <limits> <map> <memory> <mutex> <optional> <set>
  <span> <string> <string_view> <system_error> <thread> <unordered_map>
  <unordered_set> <utility> <variant> <vector>
  <fmt/format.h> <nlohmann/json.hpp>)
set(POLLWICK_PCH_TEST_HEADERS ${POLLWICK_PCH_HEADERS} <gmock/gmock.h> <gtest/gtest.h>)

# pollwick_reuse_pch(<target> <kind>): <kind> is library, unfuzzed (libraries
# and benchmarks that no fuzz target drives), test or fuzz.
#
# With Ninja the users name the donor's header by its path relative to the top
# build folder (Ninja's working folder), and the donor writes a checksum of
# the header's preprocessed text beside it (cmake/precompiled_header.sh): the
# users' command lines and cache keys then name nothing of the checkout's own
# folder, and ccache hits from a clone in another folder. (CMake's REUSE_FROM
# passes absolute paths.)
function(pollwick_reuse_pch target kind)
  if(NOT POLLWICK_PRECOMPILED_HEADERS OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  set(donor pollwick_pch_${kind})
  if(NOT TARGET ${donor})
    set(anchor "${PROJECT_BINARY_DIR}/pch/${kind}.cpp")
    file(CONFIGURE OUTPUT "${anchor}" CONTENT "// Anchors the precompiled header of ${kind} code.\n" @ONLY)
    add_library(${donor} OBJECT "${anchor}")
    # ccache caches the users of a precompiled header only if the header
    # carries no time stamps.
    target_compile_options(${donor} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
    target_link_libraries(${donor} PRIVATE fmt::fmt nlohmann_json::nlohmann_json)
    set(options ${POLLWICK_WARNINGS})
    set(headers ${POLLWICK_PCH_HEADERS})
    if(kind STREQUAL "library" OR kind STREQUAL "fuzz")
      list(APPEND options ${POLLWICK_FUZZ_COVERAGE_FLAGS})
    elseif(kind STREQUAL "unfuzzed")
      list(APPEND options ${POLLWICK_UNFUZZED_COMPILE_OPTIONS})
    endif()
    if(kind STREQUAL "test" OR kind STREQUAL "fuzz")
      list(APPEND options ${POLLWICK_TEST_COMPILE_OPTIONS})
    endif()
    if(kind STREQUAL "test")
      list(APPEND options ${POLLWICK_UNIT_TEST_COMPILE_OPTIONS})
      target_link_libraries(${donor} PRIVATE GTest::gmock GTest::gtest)
      set(headers ${POLLWICK_PCH_TEST_HEADERS})
    endif()
    target_compile_options(${donor} PRIVATE ${options})
    target_precompile_headers(${donor} PRIVATE ${headers})
    if(CMAKE_GENERATOR MATCHES "Ninja")
      set_property(TARGET ${donor} PROPERTY CXX_COMPILER_LAUNCHER
        bash "${PROJECT_SOURCE_DIR}/cmake/precompiled_header.sh")
      file(RELATIVE_PATH header "${PROJECT_BINARY_DIR}"
        "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${donor}.dir/cmake_pch.hxx")
      set_property(TARGET ${donor} PROPERTY POLLWICK_PCH_HEADER "${header}")
    endif()
  endif()
  get_property(header TARGET ${donor} PROPERTY POLLWICK_PCH_HEADER)
  if(header)
    # Each object waits for the header and is rebuilt when it changes (a
    # target dependency would not order a library's compiles).
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
    set_property(SOURCE ${sources} TARGET_DIRECTORY ${target} APPEND PROPERTY
      OBJECT_DEPENDS "${PROJECT_BINARY_DIR}/${header}.pch")
    target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:-Winvalid-pch>"
      "SHELL:$<$<COMPILE_LANGUAGE:CXX>:-Xclang -include-pch -Xclang ${header}.pch>"
      "SHELL:$<$<COMPILE_LANGUAGE:CXX>:-Xclang -include -Xclang ${header}>")
  else()
    target_precompile_headers(${target} REUSE_FROM ${donor})
  endif()
endfunction()

# pollwick_unity_sources(<out-var> <target> <sources...>)
# Sets <out-var> to the sources to compile for <target>: C++ sources grouped in
# batch files of POLLWICK_UNITY_BATCH each (one header parse per batch instead
# of one per source), other sources as they are. A batch file includes its
# sources by their path relative to the batch file, never by an absolute path,
# so that it reads the same in every clone and ccache hits across clone paths.
function(pollwick_unity_sources out target)
  set(result "")
  set(batches "")
  set(batch "")
  set(batch_size 0)
  set(folder "${CMAKE_CURRENT_BINARY_DIR}/unity/${target}")
  foreach(source IN LISTS ARGN)
    if(NOT source MATCHES "\\.cpp$")
      list(APPEND result "${source}")
      continue()
    endif()
    file(RELATIVE_PATH relative "${folder}" "${source}")
    string(APPEND batch "#include \"${relative}\"\n")
    math(EXPR batch_size "${batch_size} + 1")
    if(batch_size EQUAL POLLWICK_UNITY_BATCH)
      list(APPEND batches "${batch}")
      set(batch "")
      set(batch_size 0)
    endif()
  endforeach()
  if(batch_size GREATER 0)
    list(APPEND batches "${batch}")
  endif()
  set(index 0)
  foreach(batch IN LISTS batches)
    set(file "${folder}/batch_${index}.cpp")
    file(CONFIGURE OUTPUT "${file}" CONTENT "// Generated: one unity batch of ${target}.\n${batch}" @ONLY)
    list(APPEND result "${file}")
    math(EXPR index "${index} + 1")
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# pollwick_library(<name> DEPS <targets...> PRIVATE_DEPS <targets...>
#                  EXTRA_FOLDERS <folders...>)
# Builds pollwick_<name> from every source under the calling folder's src/ (and
# under each of EXTRA_FOLDERS, which are also private include folders), with
# public headers under include/pollwick/<name>/. Each library registers
# itself: its tests are tests/<name>/*.cpp (and tests/<name>/concurrency/*.cpp),
# and the fuzz targets and benchmarks may link it.
function(pollwick_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;EXTRA_FOLDERS" ${ARGN})
  set(folders src ${ARG_EXTRA_FOLDERS})
  set(patterns "")
  foreach(folder IN LISTS folders)
    list(APPEND patterns "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.c")
  endforeach()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${patterns})
  set(target pollwick_${name})
  if(POLLWICK_UNITY_LIBRARIES)
    pollwick_unity_sources(sources ${target} ${sources})
  endif()
  add_library(${target} STATIC ${sources})
  add_library(pollwick::${name} ALIAS ${target})
  list(TRANSFORM folders PREPEND "${CMAKE_CURRENT_SOURCE_DIR}/")
  target_include_directories(${target}
    PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
    PRIVATE ${folders})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(name IN_LIST POLLWICK_UNFUZZED_LIBRARIES)
    target_compile_options(${target} PRIVATE ${POLLWICK_WARNINGS} ${POLLWICK_UNFUZZED_COMPILE_OPTIONS})
    pollwick_reuse_pch(${target} unfuzzed)
  else()
    target_compile_options(${target} PRIVATE ${POLLWICK_WARNINGS} ${POLLWICK_FUZZ_COVERAGE_FLAGS})
    pollwick_reuse_pch(${target} library)
  endif()
  set_property(GLOBAL APPEND PROPERTY POLLWICK_LIBRARIES ${name})
endfunction()

# pollwick_widgets(<name> DEPS <targets...>)
# Builds the widget library pollwick_<name> (Qt 6 Widgets) from every source
# under the calling folder's src/, with public headers under include/. Unlike
# pollwick_library it does not register the library (the fuzz targets and the
# benchmarks that link every library must not pull in Qt), it runs moc (only
# here: every other target would otherwise wait for its dependencies' moc
# step), and it takes no precompiled header (Qt's are large and slow unity
# batches down). Headers are listed as sources so that moc finds them behind
# the unity batch files. QT_NO_KEYWORDS keeps Qt's `emit`, `signals` and
# `slots` macros away from our own Signal::emit.
function(pollwick_widgets name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/include/*.hpp"
    "${CMAKE_CURRENT_SOURCE_DIR}/src/*.hpp")
  set(target pollwick_${name})
  if(POLLWICK_UNITY_LIBRARIES)
    pollwick_unity_sources(sources ${target} ${sources})
  endif()
  add_library(${target} STATIC ${sources} ${headers})
  add_library(pollwick::${name} ALIAS ${target})
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  target_include_directories(${target}
    PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
    PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_compile_options(${target} PRIVATE ${POLLWICK_WARNINGS} ${POLLWICK_UNFUZZED_COMPILE_OPTIONS})
  target_compile_definitions(${target} PUBLIC QT_NO_KEYWORDS)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} Qt6::Widgets)
  set_property(GLOBAL APPEND PROPERTY POLLWICK_WIDGET_LIBRARIES ${target})
endfunction()

# Test helpers shared by every test binary: the checkout's folders come from
# one generated file, so that nothing else depends on where the clone lies
# (ccache then hits across clones).
function(pollwick_test_support)
  if(TARGET pollwick_test_support)
    return()
  endif()
  configure_file("${PROJECT_SOURCE_DIR}/tests/support/configured_paths.cpp.in"
    "${PROJECT_BINARY_DIR}/tests/support/configured_paths.cpp" @ONLY)
  file(GLOB support_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/support/*.cpp")
  add_library(pollwick_test_support STATIC ${support_sources}
    "${PROJECT_BINARY_DIR}/tests/support/configured_paths.cpp")
  target_include_directories(pollwick_test_support PUBLIC "${PROJECT_SOURCE_DIR}/tests/support")
  target_compile_options(pollwick_test_support PRIVATE ${POLLWICK_WARNINGS} ${POLLWICK_TEST_COMPILE_OPTIONS}
    ${POLLWICK_UNIT_TEST_COMPILE_OPTIONS})
  target_link_libraries(pollwick_test_support PUBLIC GTest::gmock GTest::gtest PRIVATE fmt::fmt)
  # The tests' worlds (app_model_world.hpp, the probe's and the backend's
  # helpers) run on the simulated bus.
  target_link_libraries(pollwick_test_support PUBLIC pollwick::usb_access_simulator)
  pollwick_reuse_pch(pollwick_test_support test)
  # The main of the test programs without Qt (the widget tests bring their
  # own): private XDG folders around GoogleTest.
  add_library(pollwick_test_main STATIC "${PROJECT_SOURCE_DIR}/tests/support/main/test_main.cpp")
  target_compile_options(pollwick_test_main PRIVATE ${POLLWICK_WARNINGS} ${POLLWICK_TEST_COMPILE_OPTIONS})
  target_link_libraries(pollwick_test_main PUBLIC pollwick_test_support GTest::gmock GTest::gtest)
endfunction()

# pollwick_own_gtest_report(<tests...>)
# Each CTest entry named runs a GoogleTest binary and writes its own report,
# <entry>.xml in the GTEST_OUTPUT folder scripts/test.sh gives (GoogleTest
# would name it after the binary, so two entries of one binary running at
# once would write one file). scripts/ctest_results.py knows GoogleTest
# entries by this setting: it counts their cases and reads their reports.
function(pollwick_own_gtest_report)
  foreach(test IN LISTS ARGN)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT_MODIFICATION "GTEST_OUTPUT=string_append:${test}.xml")
  endforeach()
endfunction()

# pollwick_test_binary(<name> LABEL <label> SOURCES <files...> DEPS <targets...>
#                      [QT] [ENVIRONMENT <var=value...>] [ALONE <test cases...>])
# One GoogleTest binary whose tests are registered with CTest one by one.
# QT: the binary brings its own main (a QApplication around GoogleTest) and
# takes no precompiled header.
# ALONE: with POLLWICK_TEST_PER_BINARY, these long test cases (Suite.Name)
# run as CTest tests of their own, started first, so that they run beside
# the rest of the binary instead of after it.
function(pollwick_test_binary name)
  cmake_parse_arguments(ARG "QT" "LABEL" "SOURCES;DEPS;ENVIRONMENT;ALONE" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  pollwick_test_support()
  set(sources ${ARG_SOURCES})
  if(POLLWICK_UNITY_TESTS)
    if(ARG_QT)
      set(POLLWICK_UNITY_BATCH ${POLLWICK_QT_UNITY_BATCH})
    endif()
    pollwick_unity_sources(sources ${name} ${sources})
  endif()
  add_executable(${name} ${sources})
  target_compile_options(${name} PRIVATE ${POLLWICK_WARNINGS} ${POLLWICK_TEST_COMPILE_OPTIONS}
    ${POLLWICK_UNIT_TEST_COMPILE_OPTIONS})
  if(ARG_QT)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} pollwick_test_support GTest::gmock GTest::gtest)
    target_compile_definitions(${name} PRIVATE QT_NO_KEYWORDS)
  else()
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} pollwick_test_main pollwick_test_support GTest::gmock GTest::gtest)
    pollwick_reuse_pch(${name} test)
  endif()
  if(POLLWICK_TEST_PER_BINARY)
    # One CTest test runs the whole binary: under the sanitizers, starting a
    # process per test case cost nine times the tests' own time.
    set(rest "")
    if(ARG_ALONE)
      list(JOIN ARG_ALONE ":" alone)
      set(rest "--gtest_filter=-${alone}")
    endif()
    add_test(NAME ${name} COMMAND ${name} ${rest})
    set(tests ${name})
    foreach(case IN LISTS ARG_ALONE)
      add_test(NAME ${name}.${case} COMMAND ${name} --gtest_filter=${case})
      set_tests_properties(${name}.${case} PROPERTIES COST 1000)
      list(APPEND tests ${name}.${case})
    endforeach()
    pollwick_own_gtest_report(${tests})
    set_tests_properties(${tests} PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT 1800)
    if(ARG_ENVIRONMENT)
      set_tests_properties(${tests} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
    endif()
  else()
    set(properties LABELS "${ARG_LABEL}" TIMEOUT 300)
    if(ARG_ENVIRONMENT)
      list(APPEND properties ENVIRONMENT "${ARG_ENVIRONMENT}")
    endif()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES ${properties})
  endif()
endfunction()

# pollwick_program_module(<target> <file name>)
# Makes the MODULE library <target> one of the program's modules: <build>/app/
# <file name>.so, beside the program, which loads it when its feature is
# first used. Only its entry (marked with default visibility) is exported;
# outside the instrumented builds (whose sanitizer runtimes are the
# program's) every symbol it takes is from a library it names, and it is
# linked as the program is.
function(pollwick_program_module target name)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/app" CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(NOT POLLWICK_SANITIZE AND NOT POLLWICK_FUZZ AND NOT POLLWICK_TSAN)
    target_link_options(${target} PRIVATE -Wl,-z,defs -Wl,-O1 -Wl,--as-needed -Wl,--gc-sections)
  endif()
endfunction()

