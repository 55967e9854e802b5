// Default options of the sanitizer runtimes, linked into every executable of the
// sanitizer build. An environment variable (ASAN_OPTIONS, ...) still overrides them.

extern "C" {

// Reports stop the process with an error status; leaks are checked at exit.
const char* __asan_default_options() {
  return "detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=0:"
         "strict_init_order=1:check_initialization_order=1";
}

const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

// The speech decoder library keeps a few process-wide tables for good: not our leaks.
const char* __lsan_default_suppressions() {
  return "leak:libsphinxbase.so\n"
         "leak:libpocketsphinx.so\n";
}

}
