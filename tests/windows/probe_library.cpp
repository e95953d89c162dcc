// A library for the private-library tests, built twice with two values, so
// that two files of the same name differ in their bytes and in what they
// answer.
extern "C" __declspec(dllexport) int orvel_probe_value() { return ORVEL_PROBE_VALUE; }
