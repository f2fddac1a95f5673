#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace torva::test {

struct ProcessResult {
    int exit_status = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::string input;  // written to standard input, then closed
    std::map<std::string, std::optional<std::string>> env;  // set, or unset with nullopt
};

// Runs a program to its end and collects both output streams.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace torva::test
