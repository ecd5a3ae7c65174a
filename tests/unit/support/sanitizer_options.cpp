// Options read by the sanitizer runtimes at start-up, linked only into sanitized test programs.
// Options given in the environment still take precedence.

extern "C" {

const char* __asan_default_options() {
#ifdef ORBEL_FULL_MALLOC_STACKS
    // Full stacks for every allocation (slower): a leak inside a library built without frame
    // pointers is then matched by the library that called it (libarchive), not by the frame
    // where a fast stack stops (zlib's deflateInit2_, which our own gzip writer calls too).
    return "halt_on_error=1:detect_leaks=1:fast_unwind_on_malloc=0";
#else
    return "halt_on_error=1:detect_leaks=1";
#endif
}

const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1";
}

const char* __lsan_default_options() {
    return "suppressions=" ORBEL_LSAN_SUPPRESSIONS;
}
}
