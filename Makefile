# The two commands of the README:
#   make run    install what is missing, build, start the program: against the
#               local stand-in for the service (tools/standin) unless
#               BACKEND_URL=... WEB_SITE_URL=... name a real one (scripts/run)
#   make test   install what is missing, build, run every suite headless
BUILD ?= build
.PHONY: run test build deps bench fuzz clean

deps:
	./scripts/deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOLAN_TESTS=OFF
	cmake --build $(BUILD)

run: deps
	@./scripts/run

test: deps
	./scripts/run-tests

bench: deps
	./scripts/run-bench

# Each fuzz target for FUZZ_SECONDS (default 60) seconds.
fuzz: deps
	./scripts/run-fuzz

clean:
	rm -rf build build-standin build-test build-asan build-bench build-fuzz build-soak
