# Thin wrapper over CMake so that a fresh checkout needs only `make run` and `make test`.
BUILD   ?= build
TYPE    ?= Release
CMAKE_FLAGS ?=
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all run test clean

all: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) --parallel

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=$(TYPE) $(CMAKE_FLAGS)

run: all
	./$(BUILD)/tolvanex $(ARGS)

test: all
	ctest --test-dir $(BUILD) --output-on-failure --parallel $$(nproc)

clean:
	rm -rf $(BUILD)
