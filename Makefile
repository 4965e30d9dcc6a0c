# make run  : install what is missing, build, start QJScreenShare
# make test : install what is missing, build, run every test in a private test environment
# make package : build/qjscreenshare_<version>_amd64.deb, building only what it installs
# make sanitize : the same tree built with AddressSanitizer+UBSan, then ThreadSanitizer,
#                 each in its own folder, running the groups each one watches
#                 (SANITIZE=address or SANITIZE=thread runs one mode; SANITIZE_ARGS
#                 go to ctest, e.g. SANITIZE_ARGS="-R relay_")
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")
FUZZ_SECONDS ?= 20
SANITIZE ?= address thread
SANITIZE_ARGS ?=

# Let ccache reuse objects across clones of the tree (CI builds a fresh clone).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true

.PHONY: all deps configure build run test test-unit fuzz sanitize package clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@if [ ! -f $(BUILD_DIR)/CMakeCache.txt ]; then \
	  cmake -S . -B $(BUILD_DIR) -G "$(GENERATOR)" $(CMAKE_FLAGS); \
	fi

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/bin/QJScreenShare

test: build
	scripts/run-tests $(BUILD_DIR)

package: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target qj-installed-files
	cd $(BUILD_DIR) && cpack

# Not part of `test`: two more builds of the whole tree and slow runs.
sanitize: deps
	@for mode in $(SANITIZE); do SANITIZE_JOBS=$(JOBS) scripts/run-sanitize $$mode $(SANITIZE_ARGS) || exit 1; done

clean:
	rm -rf $(BUILD_DIR)
