# The two set-up commands of the README: `make run` and `make test`.
.PHONY: run test deps page build-release

deps:
	tools/install-deps

page: deps
	tools/build-page

# Only the program and what it links: the tests are built by `make test`.
build-release: page
	cmake --preset release
	cmake --build --preset release --target orvane-desktop

run: build-release
	build/release/bin/orvane-desktop

test: page
	tools/run-tests
