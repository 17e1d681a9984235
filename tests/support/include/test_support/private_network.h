#pragma once
// A network namespace of the test process's own: only loopback, brought up. Fixed ports are free
// in it, nothing reaches the machine's network, and the process may open raw sockets there (to
// send a datagram from a port that a peer holds, for example). Children started afterwards share
// it.

namespace test_support {

// Moves the process into a new network namespace, inside a user namespace of its own when it may
// not make one otherwise. Only while the process has a single thread (from a static initialiser,
// for example). False when the process is left where it was or loopback could not be brought up.
bool enter_private_network();

}  // namespace test_support
