# Front door: make deps | build | test | demo | demo-mssql | bench | format
BUILD_DIR ?= build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

# Every Debian package the project needs to build, test and run its demo.
PACKAGES := build-essential cmake ninja-build pkg-config \
	qt6-base-dev libqt6sql6-sqlite libqt6sql6-odbc unixodbc unixodbc-dev tdsodbc \
	libasound2-dev alsa-utils libgl-dev libxkbcommon-dev \
	libgtest-dev libgmock-dev googletest libbenchmark-dev libsqlite3-dev sqlite3 \
	xvfb xauth xdotool x11-apps imagemagick fonts-wine fonts-dejavu-core \
	qt6-translations-l10n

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

$(BUILD_DIR)/build.ninja:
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

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD_DIR)
