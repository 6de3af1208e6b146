# Front door. On a fresh Debian machine:
#   make demo   installs what is missing, builds the module, runs a demo host
#   make test   installs what is missing, builds and tests the native build
#               and the 32-bit Windows build (under Wine)
.PHONY: demo test bootstrap native win32

demo:
	bash scripts/demo.sh

bootstrap:
	bash scripts/bootstrap.sh

test: bootstrap
	bash scripts/run-tests.sh native win32

native win32: bootstrap
	bash scripts/run-tests.sh $@

# Benchmarks: an -O2 release build of its own, then the whole suite, median
# of five repetitions, as JSON and as tables (see docs/benchmarks.md).
bench: bootstrap
	bash bench/run.sh
.PHONY: bench
