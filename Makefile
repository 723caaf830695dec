# make run   — build and open a database in the terminal (FILE=path for another file)
# make test  — build everything under the sanitizers and run every test
# make install — vornview, vornctl and their man pages under PREFIX (DESTDIR honoured)
# make format-check — every tracked .cpp and .h as clang-format would leave it
# make clang-check  — the whole tree, tests included, built by clang++ with warnings as errors
# make man   — docs/vornview.1's KEYS section made afresh from the key table
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD := build
TESTBUILD := build-test
TSANBUILD := build-tsan
FILE ?= $(BUILD)/demo.vorn
CMAKE_FLAGS := -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

# Debian packages the build and the tests need.
PACKAGES := g++ cmake ninja-build pkg-config libncurses-dev libgtest-dev libgmock-dev \
            libbenchmark-dev tmux python3 jq clang-format zsh fish \
            zlib1g-dev libzstd-dev liblz4-dev libsnappy-dev libmsgpack-cxx-dev libcbor-dev \
            libprotobuf-dev libtomlplusplus-dev \
            python3-msgpack python3-cbor2 python3-protobuf python3-snappy protobuf-compiler \
            gzip zstd lz4

PREFIX ?= /usr/local
# zsh looks in vendor-completions under /usr, in site-functions under other prefixes.
ZSH_COMPDIR := share/zsh/$(if $(filter /usr,$(PREFIX)),vendor-completions,site-functions)

.PHONY: all deps fuzz-deps clang-deps build run test soak bench fuzz format format-check clang-check clean install man

all: build

deps: PACKAGES_NEEDED = $(PACKAGES)
fuzz-deps: PACKAGES_NEEDED = clang libclang-rt-14-dev
clang-deps: PACKAGES_NEEDED = clang
deps fuzz-deps clang-deps:
	@missing=""; for p in $(PACKAGES_NEEDED); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else \
	    echo "missing Debian packages:$$missing (run as root, or install them)"; exit 1; \
	  fi; \
	fi

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_TESTS=OFF

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ ! -e "$(FILE)" ] && [ -x $(BUILD)/vornctl ] && [ "$(FILE)" = "$(BUILD)/demo.vorn" ]; then \
	  $(BUILD)/vornctl demo "$(FILE)"; fi
	$(BUILD)/vornview "$(FILE)"

$(TESTBUILD)/build.ninja: | deps
	cmake -S . -B $(TESTBUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON -DVORN_WERROR=ON

$(TSANBUILD)/build.ninja: | deps
	cmake -S . -B $(TSANBUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DVORN_TSAN=ON -DVORN_WERROR=ON

test: deps $(TESTBUILD)/build.ninja $(TSANBUILD)/build.ninja
	cmake --build $(TESTBUILD) -j $(JOBS)
	cd $(TESTBUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) -LE concurrency
	cmake --build $(TSANBUILD) -j $(JOBS) --target vorn_concurrency_tests
	cd $(TSANBUILD) && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -L concurrency

install: build
	install -d $(DESTDIR)$(PREFIX)/bin $(DESTDIR)$(PREFIX)/share/man/man1
	install -m 0755 $(BUILD)/vornview $(BUILD)/vornctl $(DESTDIR)$(PREFIX)/bin/
	install -m 0644 $(BUILD)/vornview.1 docs/vornctl.1 $(DESTDIR)$(PREFIX)/share/man/man1/
	install -d $(DESTDIR)$(PREFIX)/share/bash-completion/completions \
	  $(DESTDIR)$(PREFIX)/$(ZSH_COMPDIR) $(DESTDIR)$(PREFIX)/share/fish/vendor_completions.d
	$(BUILD)/vornctl completion bash > $(DESTDIR)$(PREFIX)/share/bash-completion/completions/vornctl
	$(BUILD)/vornctl completion zsh > $(DESTDIR)$(PREFIX)/$(ZSH_COMPDIR)/_vornctl
	$(BUILD)/vornctl completion fish > $(DESTDIR)$(PREFIX)/share/fish/vendor_completions.d/vornctl.fish

# docs/vornview.1 with its KEYS section made afresh from the key table (the build makes
# $(BUILD)/vornview.1 so on every build; this brings the checked-in copy up to date).
man: build
	cmake --build $(BUILD) --target update_man

# The long forms: power loss, killed writers, key storms with their full counts.
soak: deps $(TESTBUILD)/build.ninja
	cmake --build $(TESTBUILD) -j $(JOBS)
	cd $(TESTBUILD) && VORN_SOAK=10 ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) -L long --timeout 7200

# The comparison with LMDB needs liblmdb-dev (and lmdb-utils for the diff benchmark's
# mdb_load and mdb_dump); only the benchmarks do, so they are not in PACKAGES.
BENCH_PACKAGES := liblmdb-dev lmdb-utils
bench: deps
	@missing=""; for p in $(BENCH_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else \
	    echo "missing Debian packages:$$missing (run as root, or install them)"; exit 1; \
	  fi; \
	fi
	cmake -S . -B build-bench $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DVORN_TESTS=OFF -DVORN_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench/bench_*; do \
	  echo "== $$b"; \
	  if [ "$$b" = build-bench/bench/bench_compare ]; then \
	    $$b --json build-bench/compare.json || exit 1; \
	  else \
	    $$b || exit 1; \
	  fi; \
	done

# make fuzz SECONDS=N — each libFuzzer target for N seconds, side by side (clang++ 14);
# working corpus in build-fuzz-clang/corpus, new crashes into tests/fuzz/pending/<target>/.
FUZZBUILD := build-fuzz-clang
SECONDS ?= 60
FUZZ_TARGETS := open_read open_write check_read json cmdline decode_msgpack decode_cbor \
  decode_protobuf decode_gzip decode_zlib decode_zstd decode_lz4 decode_snappy decode_numbers \
  decode_any decode_config
fuzz: deps fuzz-deps
	cmake -S . -B $(FUZZBUILD) $(CMAKE_FLAGS) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVORN_FUZZ=ON -DVORN_TESTS=OFF
	cmake --build $(FUZZBUILD) -j $(JOBS)
	$(FUZZBUILD)/tests/fuzz/make_seeds $(FUZZBUILD)/corpus
	@tmp=$$( [ -d /dev/shm ] && echo /dev/shm || echo /tmp ); pids=""; \
	for t in $(FUZZ_TARGETS); do \
	  mkdir -p tests/fuzz/pending/$$t tests/fuzz/corpus/$$t; \
	  TMPDIR=$$tmp $(FUZZBUILD)/tests/fuzz/fuzz_$$t -max_total_time=$(SECONDS) -max_len=140000 \
	    -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
	    -artifact_prefix=tests/fuzz/pending/$$t/ $(FUZZBUILD)/corpus/$$t tests/fuzz/corpus/$$t \
	    > $(FUZZBUILD)/fuzz_$$t.log 2>&1 & pids="$$pids $$!"; \
	done; status=0; for p in $$pids; do wait $$p || status=1; done; \
	for t in $(FUZZ_TARGETS); do \
	  echo "== $$t: $$(grep -E '^#[0-9]+' $(FUZZBUILD)/fuzz_$$t.log | tail -1)"; \
	  grep -E 'stat::number_of_executed_units|ERROR|SUMMARY' $(FUZZBUILD)/fuzz_$$t.log; \
	done; exit $$status

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

format-check: deps
	git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

CLANGBUILD := build-clang
clang-check: deps clang-deps
	cmake -S . -B $(CLANGBUILD) $(CMAKE_FLAGS) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DVORN_WERROR=ON
	cmake --build $(CLANGBUILD) -j $(JOBS)

clean:
	rm -rf $(BUILD) $(TESTBUILD) $(TSANBUILD) $(CLANGBUILD) build-bench
