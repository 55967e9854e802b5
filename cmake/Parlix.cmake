# Helpers that give every module the same shape: one static library per module folder,
# one GoogleTest executable per test folder, one executable per benchmark.

set(PARLIX_WARNINGS -Wall -Wextra -Werror)
# GCC 12 at -O3 (the Release build) misreads libstdc++'s own inlined container code:
# -Wrestrict on char_traits::copy inside std::string concatenation and insertion,
# -Wmaybe-uninitialized on moving empty short strings, -Warray-bounds and
# -Wfree-nonheap-object on std::vector insertion and construction. Every report lies
# inside the library's headers and none points at our code (which uses no restrict
# pointers). For GCC 12 and that build type only: -Wrestrict is off and the other three
# stay warnings instead of errors. The -O2 test build keeps all four as errors.
set(gcc12_release "$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>,$<CONFIG:Release>>")
foreach(flag -Wno-restrict -Wno-error=maybe-uninitialized -Wno-error=array-bounds -Wno-error=free-nonheap-object)
  list(APPEND PARLIX_WARNINGS "$<${gcc12_release}:${flag}>")
endforeach()

# parlix_add_module_dirs(<root>...): a root with its own CMakeLists.txt is added as one
# module; otherwise every direct child of it that has a CMakeLists.txt is.
function(parlix_add_module_dirs)
  foreach(root IN LISTS ARGN)
    set(dir "${CMAKE_SOURCE_DIR}/${root}")
    if(EXISTS "${dir}/CMakeLists.txt")
      add_subdirectory("${dir}" "${CMAKE_BINARY_DIR}/${root}")
      continue()
    endif()
    file(GLOB children LIST_DIRECTORIES true "${dir}/*")
    list(SORT children)
    foreach(child IN LISTS children)
      if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
        file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${child}")
        add_subdirectory("${child}" "${CMAKE_BINARY_DIR}/${rel}")
      endif()
    endforeach()
  endforeach()
endfunction()

function(parlix_target_defaults target)
  target_compile_options(${target} PRIVATE ${PARLIX_WARNINGS})
  target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}")
endfunction()

# parlix_library(<name> [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...])
# Without SOURCES, every .cpp in the calling folder (not below) is compiled.
function(parlix_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  parlix_target_defaults(${name})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# parlix_executable(<name> [SOURCES ...] [DEPS ...])
function(parlix_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  parlix_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  # Services and the app lie side by side in bin/, where launch on demand finds them.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
endfunction()

# parlix_tests(<name> LABELS <label>... [SOURCES ...] [DEPS ...] [TIMEOUT s] [PROCESSORS n]
#              [PROPERTIES <CTest property> <value>...])
# LABELS desktop: each test runs in a private desktop session of its own.
# PROCESSORS reserves that many of ctest's parallel slots per test: for tests that run
# several processes of their own and keep real-time budgets.
# One GoogleTest executable; each test runs as its own CTest case (own process), so
# once-per-process state such as logging set-up starts fresh in every test.
function(parlix_tests name)
  cmake_parse_arguments(ARG "" "TIMEOUT;PROCESSORS" "LABELS;SOURCES;DEPS;PROPERTIES" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  if(NOT ARG_PROCESSORS)
    set(ARG_PROCESSORS 1)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  parlix_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} ParlixTestMain GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin")
  # Labels go on the folder: a list inside the discovered tests' PROPERTIES is split apart.
  set_property(DIRECTORY APPEND PROPERTY LABELS ${ARG_LABELS})
  # Desktop tests run each in a private desktop session (scripts/desktop-session).
  if("desktop" IN_LIST ARG_LABELS)
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR "${CMAKE_SOURCE_DIR}/cmake/desktop-test-launcher")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} PROCESSORS ${ARG_PROCESSORS} ${ARG_PROPERTIES})
endfunction()

# parlix_bench(<name> [SOURCES ...] [DEPS ...]): builds bench_<name>, run by hand.
function(parlix_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  parlix_target_defaults(bench_${name})
  target_link_libraries(bench_${name} PRIVATE ${ARG_DEPS})
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endfunction()
