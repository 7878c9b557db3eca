# Front door: make deps | build | test | demo | demo-mssql | bench | format | sanitize | fuzz | fuzz-long
BUILD_DIR ?= build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Every Debian package the project needs to build, test and run its demo.
PACKAGES := build-essential cmake ninja-build pkg-config ccache \
	qt6-base-dev libqt6sql6-sqlite libqt6sql6-odbc unixodbc unixodbc-dev tdsodbc \
	libasound2-dev alsa-utils libgl-dev libxkbcommon-dev libxcb1-dev libsystemd-dev \
	libgtest-dev libgmock-dev googletest libbenchmark-dev libsqlite3-dev sqlite3 \
	xvfb xauth xdotool x11-apps imagemagick fonts-wine fonts-dejavu-core \
	qt6-translations-l10n \
	clang libclang-rt-14-dev \
	dpkg-dev file lintian cage xwayland qt6-wayland grim systemd \
	python3

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: deps build test demo demo-mssql bench format clean

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	else echo "All packages present."; fi

# Configured only once the packages are in (make -j may otherwise run both at once).
$(BUILD_DIR)/build.ninja: | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR)

test: deps build
	cd $(BUILD_DIR) && ctest --output-on-failure --timeout 600

demo: deps build
	@./tools/demo.sh $(BUILD_DIR)

# The same demo with the monitor on the SQL Server path, through the TDS test server.
demo-mssql: deps build
	@./tools/tds/demo-mssql.sh $(BUILD_DIR)

bench: deps build
	cmake --build $(BUILD_DIR) --target fornalha-bench
	$(BUILD_DIR)/bench/fornalha-bench

# Soak test: two monitors on one database, the simulator and a stand-in cook for SOAK_MINUTES minutes;
# prints a report and fails on a late, lost or doubled acknowledgement or a dead monitor (tools/soak.sh).
SOAK_MINUTES ?= 3

.PHONY: soak

soak: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) --target fornalha fornalha-sim
	./tools/soak.sh --build $(BUILD_DIR) $(SOAK_MINUTES)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD_DIR)

# The whole suite, screen tests included, in its own folder under AddressSanitizer and
# UndefinedBehaviorSanitizer; the first report ends the test that made it. AddressSanitizer does not
# follow the dynamic TLS of loaded libraries (intercept_tls_get_addr=0): GCC 12's leak check crashes on it
# at exit once a plugin with TLS has been unloaded; a root left out can only add reports, never hide one.
SANITIZE_DIR ?= build-asan
SANITIZE_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -O1
SANITIZE_ENV := ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:intercept_tls_get_addr=0 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitize/lsan.supp:print_suppressions=0

# libFuzzer targets built with clang in their own folder; each runs FUZZ_SECONDS on a scratch copy of its
# seed corpus under tests/fuzz/<target>, and any crash or broken property fails the run.
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 30
FUZZ_TARGETS := profile_ini data_link language_file settings ticket

# One long run of each target (FUZZ_RUNS executions) in a build without AddressSanitizer, about three times
# faster; its grown corpus stays in $(FUZZ_LONG_DIR)/corpus/<target> (a later run goes on from it) and is
# then replayed once through the address-sanitized build, so every input it kept is checked for memory
# errors too. FUZZ_LONG_TARGETS picks targets.
FUZZ_LONG_DIR ?= build-fuzz-fast
FUZZ_RUNS ?= 10000000
FUZZ_LONG_TARGETS ?= $(FUZZ_TARGETS)

.PHONY: sanitize fuzz fuzz-build fuzz-long

sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFORNALHA_BENCH=OFF \
	  "-DCMAKE_C_FLAGS=$(SANITIZE_FLAGS)" "-DCMAKE_CXX_FLAGS=$(SANITIZE_FLAGS)" \
	  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined" \
	  "-DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address,undefined"
	cmake --build $(SANITIZE_DIR)
	cd $(SANITIZE_DIR) && $(SANITIZE_ENV) ctest --output-on-failure --timeout 900

fuzz-build: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFORNALHA_FUZZ=ON
	cmake --build $(FUZZ_DIR) --target fuzz-targets

fuzz: fuzz-build
	@scratch=$$(mktemp -d); trap 'rm -rf "$$scratch"' EXIT; \
	for t in $(FUZZ_TARGETS); do \
	  mkdir -p "$$scratch/$$t" "$$scratch/$$t-findings"; cp tests/fuzz/$$t/* "$$scratch/$$t/"; \
	  echo "== fuzz $$t for $(FUZZ_SECONDS) s"; \
	  ( cd "$$scratch/$$t-findings" && TMPDIR="$$scratch" $(SANITIZE_ENV) $(CURDIR)/$(FUZZ_DIR)/fuzz/$$t \
	    -max_total_time=$(FUZZ_SECONDS) -timeout=10 -print_final_stats=1 "$$scratch/$$t" ) >"$$scratch/$$t.log" 2>&1; \
	  rc=$$?; tail -n 20 "$$scratch/$$t.log"; \
	  if [ $$rc -ne 0 ]; then \
	    mkdir -p $(FUZZ_DIR)/findings/$$t; cp "$$scratch/$$t-findings"/* "$$scratch/$$t.log" $(FUZZ_DIR)/findings/$$t/; \
	    echo "fuzz $$t FAILED (exit $$rc); its input and log are in $(FUZZ_DIR)/findings/$$t"; exit 1; \
	  fi; \
	done

fuzz-long: fuzz-build
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_LONG_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DFORNALHA_FUZZ=ON -DFORNALHA_FUZZ_SANITIZERS=undefined
	cmake --build $(FUZZ_LONG_DIR) --target fuzz-targets
	@scratch=$$(mktemp -d); trap 'rm -rf "$$scratch"' EXIT; \
	for t in $(FUZZ_LONG_TARGETS); do \
	  corpus=$(CURDIR)/$(FUZZ_LONG_DIR)/corpus/$$t; findings=$(CURDIR)/$(FUZZ_LONG_DIR)/findings/$$t; \
	  mkdir -p "$$corpus" "$$findings"; cp -n tests/fuzz/$$t/* "$$corpus/"; \
	  echo "== fuzz $$t for $(FUZZ_RUNS) executions"; \
	  ( cd "$$findings" && TMPDIR="$$scratch" UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	    $(CURDIR)/$(FUZZ_LONG_DIR)/fuzz/$$t -max_len=1024 -timeout=10 -runs=$(FUZZ_RUNS) -print_final_stats=1 \
	    "$$corpus" ) >"$$findings/run.log" 2>&1 || { tail -n 30 "$$findings/run.log"; \
	    echo "fuzz $$t FAILED; its input and log are in $(FUZZ_LONG_DIR)/findings/$$t"; exit 1; }; \
	  grep -E '^stat::number_of_executed_units|^Done' "$$findings/run.log"; \
	  echo "== replay $$t's corpus ($$(ls "$$corpus" | wc -l) inputs) under AddressSanitizer"; \
	  ( cd "$$findings" && TMPDIR="$$scratch" $(SANITIZE_ENV) $(CURDIR)/$(FUZZ_DIR)/fuzz/$$t -runs=0 -timeout=10 \
	    "$$corpus" ) >"$$findings/replay.log" 2>&1 || { tail -n 30 "$$findings/replay.log"; \
	    echo "replay of $$t FAILED; its input and log are in $(FUZZ_LONG_DIR)/findings/$$t"; exit 1; }; \
	done

# The Debian package, built in its own folder with only the programs it holds and Debian's hardening
# flags; package-test installs it on this machine, runs it and purges it again (as root).
PKG_DIR ?= build-pkg
PKG_BUILDFLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get

.PHONY: package package-test

package: deps
	cmake -S . -B $(PKG_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
	  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
	  "-DCMAKE_CXX_FLAGS=$$($(PKG_BUILDFLAGS) CPPFLAGS) $$($(PKG_BUILDFLAGS) CXXFLAGS)" \
	  "-DCMAKE_EXE_LINKER_FLAGS=$$($(PKG_BUILDFLAGS) LDFLAGS)"
	cmake --build $(PKG_DIR) --target fornalha fornalha-sim
	rm -f $(PKG_DIR)/fornalha_*.deb
	cd $(PKG_DIR) && cpack
	@echo "Package: $$(realpath $(PKG_DIR)/fornalha_*.deb)"

package-test: package
	$(SUDO) packaging/package-test.sh $(PKG_DIR)/fornalha_*.deb
