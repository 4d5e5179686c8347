# Thin wrapper over CMake so that a fresh checkout needs only `make run` and `make test`.
BUILD   ?= build
TYPE    ?= Release
CMAKE_FLAGS ?=
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

# Installing and packaging use a build of their own, without the tests.
RELEASE ?= build-release
PREFIX  ?= /usr/local
DESTDIR ?=

BENCH ?= build-bench

.PHONY: all run test clean release install uninstall package bench plot

all: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) --parallel

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=$(TYPE) $(CMAKE_FLAGS)

run: all
	./$(BUILD)/tolvanex $(ARGS)

test: all
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error --parallel $$(nproc)

# Configured every time, so that the PREFIX of this call is the one installed to.
release:
	cmake -S . -B $(RELEASE) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DTOLVANEX_TESTS=OFF \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)
	cmake --build $(RELEASE) --parallel

install: release
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE)

# Removes exactly the files that the last install from this tree recorded (the record
# holds them without DESTDIR: give the same DESTDIR as to the install), and the program's
# own documentation directory.
uninstall:
	@test -f $(RELEASE)/install_manifest.txt || \
	  { echo "nothing to uninstall: $(RELEASE)/install_manifest.txt is missing"; exit 1; }
	@while IFS= read -r f || [ -n "$$f" ]; do \
	  echo "rm -f $(DESTDIR)$$f"; rm -f -- "$(DESTDIR)$$f"; \
	  d=$$(dirname -- "$(DESTDIR)$$f"); \
	  if [ "$$(basename -- "$$d")" = tolvanex ]; then rmdir --ignore-fail-on-non-empty -- "$$d"; fi; \
	done < $(RELEASE)/install_manifest.txt
	rm -f $(RELEASE)/install_manifest.txt

package: release
	cd $(RELEASE) && cpack -G DEB
	@ls -1 $(RELEASE)/*.deb

# Microbenchmarks of the cipher and the table generation, then the whole-process comparison
# of every speed goal (against ccrypt and the in-place I/O floor, on one file and on folders
# of many files, on all cores and on one) and the journal's cost (installs ccrypt from
# Debian's packages when run as root).
bench:
	cmake -S . -B $(BENCH) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DTOLVANEX_TESTS=OFF -DTOLVANEX_BENCH=ON
	cmake --build $(BENCH) --parallel
	./$(BENCH)/bench/tolvanex_bench
	bench/compare.sh $(BENCH)/tolvanex
	bench/journal_cost.sh $(BENCH)/tolvanex

# The throughput plot of docs/performance.md, measured afresh: docs/throughput.csv and
# docs/throughput.svg (needs hyperfine and ccrypt, as bench does).
plot:
	cmake -S . -B $(BENCH) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release -DTOLVANEX_TESTS=OFF -DTOLVANEX_BENCH=ON
	cmake --build $(BENCH) --parallel
	bench/throughput.sh $(BENCH)/tolvanex docs/throughput.csv
	python3 bench/plot_throughput.py docs/throughput.csv docs/throughput.svg

clean:
	rm -rf $(BUILD) $(RELEASE) $(BENCH)
