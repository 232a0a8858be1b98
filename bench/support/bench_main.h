// What every benchmark program does around its benchmarks: a scratch folder
// of its own, the size flag, and the run of what the command line selects.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/support/size_flag.h"

namespace ZeltBench {

// A new folder "<prefix>-XXXXXX" in the temp folder; empty when it cannot be
// made.
inline std::string make_temp_folder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) return std::string();
    return pattern;
}

// Takes "--messages N" into *size (kept when absent); false, with a message,
// for a value that is not a positive number.
inline bool take_size_flag(int* argc, char** argv, int64_t* size) {
    *size = take_messages_flag(argc, argv, *size);
    if (*size > 0) return true;
    std::fprintf(stderr, "--messages takes a positive number\n");
    return false;
}

// Runs the benchmarks the rest of the command line selects; 1 for a flag
// the benchmark library does not know.
inline int run_benchmarks(int* argc, char** argv) {
    benchmark::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(*argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace ZeltBench
