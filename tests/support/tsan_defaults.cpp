// What ThreadSanitizer leaves out in the test programs of the tsan build.
//
// GDAL takes its own mutexes in an order the sanitizer calls inverted while
// it registers its drivers, on the main thread alone, before any test
// starts; GDAL is not built with the sanitizer and that order is not ours
// to change. Every other report stays, and any report fails the test.
extern "C" const char *__tsan_default_suppressions() { return "deadlock:libgdal.so\n"; }
