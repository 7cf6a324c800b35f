// Runs the command line inside the test process, its output and errors caught.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "Cli.h"

namespace kmtest {

struct Result {
    int Status;
    std::string Out, Err;
};

inline Result Cli(std::vector<std::string> args) {
    args.insert(args.begin(), "klingmark-cli");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    std::ostringstream out, err;
    const int status = klingmark::cli::Run(static_cast<int>(argv.size()), argv.data(), out, err);
    return {status, out.str(), err.str()};
}

inline bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace kmtest
