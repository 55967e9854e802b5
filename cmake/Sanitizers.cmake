# The sanitizer build: AddressSanitizer (with LeakSanitizer) and UndefinedBehaviorSanitizer
# over every target, with the same warnings-as-errors as the normal build. Any report
# ends the process with an error, so a test that triggers one fails.
option(PARLIX_SANITIZE "Build with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer" OFF)

if(PARLIX_SANITIZE)
  set(PARLIX_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${PARLIX_SANITIZE_FLAGS})
  # Two of g++ 12's flow-based warnings misfire on instrumented code, inside the standard
  # library (std::function in <regex>, optional copies), Boost.Beast's parser and Asio's
  # coroutine-frame allocator; every other warning stays an error.
  add_compile_options(-Wno-maybe-uninitialized -Wno-mismatched-new-delete)
  add_link_options(${PARLIX_SANITIZE_FLAGS})
  # The sanitizers' default options live in every executable, so a test, a service it
  # launches or a program run by hand all behave the same without any environment.
  add_library(ParlixSanitizerDefaults OBJECT "${CMAKE_SOURCE_DIR}/cmake/SanitizerDefaults.cpp")
  link_libraries($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:ParlixSanitizerDefaults>)
endif()
