// Compiled by the boundary tests with one include chosen by the test.
#include KESTRUNE_PROBE_INCLUDE

int kestrune_boundary_probe() { return 0; }
