// Options read by the sanitizer runtimes at start-up, linked only into sanitized test programs.
// Options given in the environment still take precedence.

extern "C" {

const char* __asan_default_options() {
    return "halt_on_error=1:detect_leaks=1";
}

const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1";
}

const char* __lsan_default_options() {
    return "suppressions=" ORBEL_LSAN_SUPPRESSIONS;
}
}
