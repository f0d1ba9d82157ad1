# make run   install what is missing, build, serve on the defaults
# make test  install what is missing, build, run every test (unit, API, browser),
#            the unit, API and fuzz tests again under ASan+UBSan, and the unit
#            and API tests (the threaded paths) under ThreadSanitizer
# make bench install what is missing (also wrk, nginx, sqlite3, curl,
#            vipsthumbnail), build kivo and the benchmarks, measure every
#            figure against its reference and write the table to
#            bench/README.md

BUILD      ?= build
SAN_BUILD  ?= build-san
TSAN_BUILD ?= build-tsan
# libpq-dev is the PostgreSQL client library the catalogue may use; the
# postgresql server only runs under the tests, each test suite starting its
# own on a socket of its own (tests/support/pg_server.h). Installing it also
# makes Debian's system cluster (and starts it where the machine lets
# packages start services): harmless, since the tests never use it.
DEB_PACKAGES = g++ cmake ninja-build pkg-config libboost-dev nlohmann-json3-dev \
               libsqlite3-dev libcurl4-openssl-dev uuid-dev libgtest-dev chromium \
               libvips-dev ffmpeg libpq-dev postgresql clang-format libexiv2-dev libarchive-dev \
               zlib1g-dev
# Only the benchmarks need these: the load generator, the reference server
# (Debian's nginx is built with the WebDAV module) and the command-line tools.
BENCH_PACKAGES = wrk nginx sqlite3 curl libvips-tools
JOBS ?= $(shell nproc)
# Under CI (CI set and not "false"), every build treats warnings as errors.
CMAKE_FLAGS ?= $(if $(filter-out false,$(CI)),-DKIVO_WERROR=ON)

.PHONY: all deps bench-deps build run test test-fast sanitize tsan clean bench

all: build

# Installs the Debian packages that are missing (as root, with apt-get) and
# the npm packages pinned in package-lock.json. Node.js and npm count as
# present when their commands are, whichever package brought them.
deps:
	@missing=""; for p in $(DEB_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	command -v node >/dev/null 2>&1 || missing="$$missing nodejs"; \
	command -v npm >/dev/null 2>&1 || missing="$$missing npm"; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  if [ "$$(id -u)" != 0 ]; then echo "run as root to install:$$missing" >&2; exit 1; fi; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi
	@if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then \
	  npm ci --no-audit --no-fund; \
	fi

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/kivo

test: build
	cd $(BUILD) && ctest --output-on-failure -j 2
	$(MAKE) sanitize
	$(MAKE) tsan

# The unit, API and fuzz tests under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	@[ -f $(SAN_BUILD)/build.ninja ] || cmake -S . -B $(SAN_BUILD) -G Ninja $(CMAKE_FLAGS) -DKIVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ctest --output-on-failure -j 2 -L 'unit|api|fuzz'

# The unit and API tests under ThreadSanitizer; the first race a server or a
# test meets ends it, so every report fails its test. Only accesses made from
# our own (instrumented) code are watched: libvips hands image buffers from
# one of its threads to another under glib's locks, raw futex calls that
# ThreadSanitizer cannot see, so the memcpy and realloc calls inside the image
# libraries would all read as races.
tsan: deps
	@[ -f $(TSAN_BUILD)/build.ninja ] || cmake -S . -B $(TSAN_BUILD) -G Ninja $(CMAKE_FLAGS) -DKIVO_TSAN=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target kivo unit_tests api_tests
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1" ctest --output-on-failure -j 2 -L 'unit|api'

# Installs the benchmarks' packages that are missing, the same way as deps.
# Where installing nginx starts the system's own nginx service, that service
# is stopped and disabled again: the benchmark runs its own.
bench-deps:
	@missing=""; for p in $(BENCH_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  if [ "$$(id -u)" != 0 ]; then echo "run as root to install:$$missing" >&2; exit 1; fi; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	  case "$$missing" in *nginx*) \
	    if systemctl is-active --quiet nginx 2>/dev/null; then systemctl disable --now nginx; fi;; \
	  esac; \
	fi

# Every figure with its reference, measured in one run (bench/run.sh).
bench: deps bench-deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target kivo benchmarks
	bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD)
