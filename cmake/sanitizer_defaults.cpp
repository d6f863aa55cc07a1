// Run-time defaults of the sanitizers, linked into the test programs of a
// sanitized build (the asan preset). They hold for every run of those
// programs: under ctest, during GoogleTest's test discovery and by hand.
// ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS in the environment still take
// precedence, option by option.
//
// Stop at the first report with a failing exit status; look for leaks at exit
// (the filter must release every block it takes from the heap); catch stack
// use after return and initialisation-order faults; show where undefined
// behaviour happened.
extern "C" {

const char *__asan_default_options();
const char *__ubsan_default_options();
const char *__lsan_default_options();

__attribute__((used, visibility("default"))) const char *__asan_default_options()
{
    return "detect_leaks=1:halt_on_error=1:abort_on_error=0:"
           "detect_stack_use_after_return=1:check_initialization_order=1:"
           "strict_init_order=1:print_summary=1";
}

__attribute__((used, visibility("default"))) const char *__ubsan_default_options()
{
    return "halt_on_error=1:print_stacktrace=1:print_summary=1";
}

__attribute__((used, visibility("default"))) const char *__lsan_default_options()
{
    return "report_objects=1";
}

}  // extern "C"
