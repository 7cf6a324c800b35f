// The album commands: tag-from-name, rename, number and convert.
#pragma once

#include <functional>
#include <iosfwd>

namespace CLI {
class App;
}

namespace klingmark::cli {

// Registers the four commands on app; the returned function runs the one that was parsed and
// returns its exit status (0 done, 1 a file failed or was skipped, 2 usage error), or -1
// when none of them was.
std::function<int(std::ostream&, std::ostream&)> AddBatchCommands(CLI::App& app);

}  // namespace klingmark::cli
