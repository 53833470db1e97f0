# The two commands of the README:
#   make run    install what is missing, build, start the program
#   make test   install what is missing, build, run every suite headless
BUILD ?= build
.PHONY: run test build deps bench fuzz clean

deps:
	./scripts/deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOLAN_TESTS=OFF
	cmake --build $(BUILD)

run: build
	./$(BUILD)/src/talvoro-zolan

test: deps
	./scripts/run-tests

bench: deps
	./scripts/run-bench

# Each fuzz target for FUZZ_SECONDS (default 60) seconds.
fuzz: deps
	./scripts/run-fuzz

clean:
	rm -rf build build-test build-asan build-bench build-fuzz
