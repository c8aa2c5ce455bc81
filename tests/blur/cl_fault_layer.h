// A thin OpenCL library for tests: a shared library that the code under test loads in place of
// the platform's loader (property "sys.zeb.refocus.opencl" = its path). It defines every entry
// point the library resolves and forwards each call to the real loader (libOpenCL.so.1, opened by
// the layer) unless a fault is armed for it. The layer also counts the calls, records the release
// calls in order and the sizes of the transfers, so tests can see what the code under test asked
// of the driver. The test program links the layer for the functions below.
#pragma once

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <string>
#include <vector>

namespace zeb::test::cl_layer {

// Lets the `occurrence`-th call (1 = the next one) of the OpenCL function `function` fail with
// `error` without reaching the driver. One fault at a time; it fires once.
void armFault(const std::string& function, int occurrence, cl_int error);

// Hands `source` instead of the caller's text to the next clCreateProgramWithSource.
void replaceNextProgramSource(const std::string& source);

// Answers queries for GPU devices with the driver's devices of any type, and reports every
// device's type as GPU, so that a machine without a GPU looks like one with a GPU.
void treatEveryDeviceAsGpu(bool on);

// Forgets faults, replacements and everything recorded.
void reset();

// Number of forwarded or failed calls through the layer since the last reset.
int calls();

// Names of the release calls since the last reset, in order ("clReleaseMemObject", ...).
std::vector<std::string> releases();

// Byte counts of the buffer writes since the last reset, in order.
std::vector<size_t> writeSizes();

// Global and local sizes of the last kernel enqueue (two dimensions).
std::vector<size_t> lastGlobalSize();
std::vector<size_t> lastLocalSize();

}  // namespace zeb::test::cl_layer
