# Front door. On a fresh Debian machine:
#   make demo   installs what the demo needs (scripts/bootstrap.sh demo: the
#               native build of the programs and the map), builds the module
#               and the programs without the tests, runs them on a real map
#   make test   installs everything (scripts/bootstrap.sh test), builds and
#               tests the native build, the 32-bit Windows build (under
#               Wine), the sanitizer build, the ThreadSanitizer build of the
#               multi-threaded tests, the native tests under Valgrind, and a
#               short fuzzing run
.PHONY: demo test bootstrap native win32 sanitize tsan fuzz bench

demo:
	bash scripts/demo.sh

# Everything every build, test and benchmark needs.
bootstrap:
	bash scripts/bootstrap.sh test

test: bootstrap
	bash scripts/run-tests.sh native win32 sanitize tsan valgrind fuzz

native win32 sanitize tsan: bootstrap
	bash scripts/run-tests.sh $@

# Benchmarks: an -O2 release build of its own for each inflater, then the
# whole suite, median of five repetitions, as JSON and as tables; then the
# Windows DLL on each inflater under Wine; then `tilechart serve` under a
# load of 32 clients and beside MapServer and nginx; then the module pool
# against a DEFLATE GeoTIFF and against the build before it (see
# docs/benchmarks.md).
bench: bootstrap
	TILECHART_INFLATE=libdeflate bash bench/run.sh
	TILECHART_INFLATE=zlib bash bench/run.sh
	bash bench/run-win32.sh
	bash bench/serve_load.sh
	bash bench/serve_compare.sh
	bash bench/run-pool.sh

# The libFuzzer harness: TILECHART_FUZZ_SECONDS of fuzzing (default 60),
# corpus and findings in build/fuzz.
TILECHART_FUZZ_SECONDS ?= 60
fuzz: bootstrap
	bash scripts/fuzz.sh $(TILECHART_FUZZ_SECONDS)
