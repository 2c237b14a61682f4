# Shared build rules: warnings, sanitizers, and the one-library-per-folder layout.

set(POLLWICK_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 raises false -Wrestrict alarms on inlined std::string concatenation
  # at -O2 and above (GCC bug 105329).
  list(APPEND POLLWICK_WARNINGS -Wno-restrict)
endif()

set(POLLWICK_SANITIZER_FLAGS "")
if(POLLWICK_SANITIZE)
  list(APPEND POLLWICK_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
endif()
if(POLLWICK_TSAN)
  list(APPEND POLLWICK_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
endif()
if(POLLWICK_FUZZ)
  # Every library is instrumented for coverage so libFuzzer can steer into it.
  list(APPEND POLLWICK_SANITIZER_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
endif()
if(POLLWICK_SANITIZER_FLAGS)
  add_compile_options(${POLLWICK_SANITIZER_FLAGS})
  if(NOT POLLWICK_FUZZ)
    add_link_options(${POLLWICK_SANITIZER_FLAGS})
  else()
    add_link_options(-fsanitize=address,undefined)
  endif()
endif()

# pollwick_library(<folder> DEPS <targets...>)
# Builds pollwick_<folder> from every source under <folder>/src, with public
# headers under <folder>/include/pollwick/<folder>/.
function(pollwick_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/src/*.c")
  set(target pollwick_${folder})
  add_library(${target} STATIC ${sources})
  add_library(pollwick::${folder} ALIAS ${target})
  target_include_directories(${target}
    PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
    PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_compile_options(${target} PRIVATE ${POLLWICK_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# pollwick_test_binary(<name> LABEL <label> SOURCES <files...> DEPS <targets...>)
# One GoogleTest binary whose tests are registered with CTest one by one.
function(pollwick_test_binary name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${POLLWICK_WARNINGS})
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support")
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    POLLWICK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    POLLWICK_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/../shared/fixtures")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT 300)
endfunction()
