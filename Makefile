# Everything starts here on a fresh Debian machine: `make test` runs the whole suite, `make run`
# runs the program. Both install the Debian packages they need first.

BUILD_PACKAGES := cmake ninja-build g++ pkg-config libgtest-dev libbenchmark-dev qt6-base-dev \
                  qt6-base-dev-tools libgl-dev libqt6svg6 desktop-file-utils scdoc groff-base \
                  appstream nlohmann-json3-dev bindfs libgit2-dev git ntfs-3g
BENCH_PACKAGES := hyperfine inotify-tools time
DEB_PACKAGES := dpkg-dev file lintian

CMAKE_BUILD := cmake --build --preset

.PHONY: all deps build run test test-asan test-tsan test-windows bench-deps bench deb check-deb clean

all: build

deps:
	@scripts/ensure-packages.sh $(BUILD_PACKAGES)

build: deps
	@cmake --preset default >/dev/null
	@$(CMAKE_BUILD) default

# The dialog when there is a display, otherwise the console front end on the current folder.
run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  build/default/ui/kelvane; \
	else \
	  echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): watching $(CURDIR) in the console; Ctrl+C stops."; \
	  build/default/cli/kelvane-watch "$(CURDIR)"; \
	fi

test: build
	@ctest --preset default

test-asan: deps
	@cmake --preset asan >/dev/null
	@$(CMAKE_BUILD) asan
	@ctest --preset asan

test-tsan: deps
	@cmake --preset tsan >/dev/null
	@$(CMAKE_BUILD) tsan
	@ctest --preset tsan

# The Windows programs, cross-built with mingw-w64, and their tests under Wine.
test-windows:
	@scripts/test-windows.sh

bench-deps: deps
	@scripts/ensure-packages.sh $(BENCH_PACKAGES)

bench: bench-deps build
	@bench/run-all.sh

# build/kelvane_<version>_<arch>.deb, from a build of its own made with Debian's compiler and
# hardening flags; check-deb also runs lintian on it, installs it, runs it from /usr/bin and
# removes it (root or sudo).
deb: deps
	@scripts/ensure-packages.sh $(DEB_PACKAGES)
	@export DEB_BUILD_MAINT_OPTIONS=hardening=+all; \
	  CXXFLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
	  LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)" \
	  cmake -S . -B build/deb -G Ninja -DCMAKE_BUILD_TYPE=None -DKELVANE_BUILD_TESTS=OFF \
	    -DKELVANE_BUILD_BENCHMARKS=OFF >/dev/null
	@cmake --build build/deb
	@rm -f build/kelvane_*.deb
	@cpack --config build/deb/CPackConfig.cmake -B build

check-deb: deb
	@scripts/check-deb.sh build/kelvane_*.deb

clean:
	rm -rf build
