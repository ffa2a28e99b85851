# Thin front end for people; the build itself is CMake with presets.
PRESET ?= default
PREFIX ?= /usr/local
FUZZ_SECONDS ?= 60
# make check runs this many tests side by side: one a core. The tests that
# time themselves run alone all the same (CMakeLists.txt).
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD := build/$(PRESET)
BIN := $(BUILD)/bin

.PHONY: all build demo check fuzz bench install package clean deps screenshot

all: build

deps:
	@scripts/deps.sh build

build: deps
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET)

demo: build
	@echo "== bandaudit examples/office.cfg"
	@$(BIN)/bandaudit examples/office.cfg
	@if [ -x $(BIN)/bandgen ]; then \
	  echo "== bandgen eth0 2048 4096 examples/office.cfg"; \
	  $(BIN)/bandgen eth0 2048 4096 examples/office.cfg; fi

# The few tests whose tools a router has no use for are skipped without
# them; scripts/deps.sh extra installs those tools (.ci/run does).
check: build
	@scripts/deps.sh check
	@ctest --preset $(PRESET) -j$(JOBS)

# Timings of the programs at 1,000 to 60,000 clients, and as root the
# kernel's: always the release build, whatever PRESET says. The kernel needs
# minutes to add 60,000 classes; BENCH_ARGS="--poll 20000" polls fewer.
bench: deps
	@cmake --preset release >/dev/null
	@cmake --build --preset release
	@python3 bench/run_bench.py build/release/bin $(BENCH_ARGS)

# The web view's picture in README.md, man/bandview-web.png, taken anew by
# the browser test (as root, with chromium, chromium-driver,
# python3-selenium and prometheus installed).
screenshot: build
	@BANDSHAPE_SCREENSHOT=$(CURDIR)/man/bandview-web.png \
	  ctest --preset $(PRESET) -R '^bandview\.kernel\.web$$' --output-on-failure

fuzz:
	@scripts/deps.sh build fuzz
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz
	@scripts/run-fuzz.sh build/fuzz/bin $(FUZZ_SECONDS)

# Programs into PREFIX/sbin, manual pages, examples, bash completion and
# the systemd unit; DESTDIR stages the tree elsewhere.
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian package of the PRESET build, written into $(BUILD).
package: build
	@scripts/deps.sh package
	@cd $(BUILD) && cpack -G DEB

clean:
	rm -rf build
