// In the ThreadSanitizer build: the first data race ends the run with a
// failing status, whoever starts the program (ctest, a shell, a debugger).
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TARNWICK_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define TARNWICK_THREAD_SANITIZER 1
#endif

#ifdef TARNWICK_THREAD_SANITIZER
extern "C" const char* __tsan_default_options() {
    return "halt_on_error=1:exitcode=66:second_deadlock_stack=1";
}
#endif
