# The two set-up commands of the README, `make run` and `make test`; and `make release`, the
# release client for a real service.
.PHONY: run test release deps page build-run

deps:
	tools/install-deps

page: deps
	tools/build-page

# What running needs and nothing more: the development client and the stand-in streaming host
# (the tests are built by `make test`).
build-run: page
	cmake --preset dev
	cmake --build --preset dev --target orvane-desktop orvane-standin-host

# The development client on the stand-in service and host (tools/run-local).
run: build-run
	tools/run-local build/dev

# The release client, with the service's address built in at configure time:
#   make release ORVANE_API_BASE=https://api.example.com
release: page
	@[ -n "$(ORVANE_API_BASE)" ] || { echo "make release needs the service address: make release ORVANE_API_BASE=https://api.example.com"; exit 2; }
	cmake --preset release -DORVANE_API_BASE=$(ORVANE_API_BASE)
	cmake --build --preset release --target orvane-desktop

# tools/run-tests installs what is missing and builds the page itself.
test:
	tools/run-tests
