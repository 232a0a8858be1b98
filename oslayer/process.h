// Starting programs: "open" (or "runas") a program with a parameter text and a
// working folder, either without waiting or waiting for its exit code.
#pragma once

#include <string>
#include <vector>

namespace ZeltOs {

// Splits a parameter text into arguments at white space; double quotes group
// words and are removed ("a b" c -> [a b], [c]).
std::vector<std::string> split_parameters(const std::string& parameters);

// Starts `program` with the arguments of `parameters` in `work_dir` (empty:
// the caller's current folder) and returns at once. `verb` is "open" or
// "runas"; there is no elevation here, so "runas" starts the program the same
// way and logs that. A relative `program` is taken from the caller's current
// folder. Returns false when the program could not be started.
bool start_program(const std::string& verb, const std::string& program, const std::string& parameters,
                   const std::string& work_dir);

// Result of a program that was run to its end.
struct RunResult {
    bool started = false;
    // Exit code as the program passed it to exit(), taken as a signed byte
    // (exit(-99) reads back as -99). A program killed by a signal gives -1.
    int exit_code = 0;
};

// Like start_program, but waits for the program to end.
RunResult run_program_and_wait(const std::string& verb, const std::string& program,
                               const std::string& parameters, const std::string& work_dir);

}  // namespace ZeltOs
