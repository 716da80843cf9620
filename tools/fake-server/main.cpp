// factory-server-sim: a stand-in for the Satisfactory dedicated server on Linux, for tests and demos.
//   factory-server-sim --install <server_dir> [--branch public|experimental] [--build <id>]
//   factory-server-sim [FactoryGame] [-Port=N] [-ReliablePort=N] [-multihome=IP] [-ini:...] [--sim-...]
#include <iostream>
#include <string>
#include <vector>

#include "installer.h"
#include "session.h"

namespace {

int install(const std::vector<std::string>& args) {
    std::string dir;
    std::string branch = "public";
    std::string build;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--branch" && i + 1 < args.size()) {
            branch = args[++i];
        } else if (args[i] == "--build" && i + 1 < args.size()) {
            build = args[++i];
        } else if (args[i].rfind("--branch=", 0) == 0) {
            branch = args[i].substr(9);
        } else if (dir.empty()) {
            dir = args[i];
        }
    }
    if (dir.empty() || branch.empty()) {
        std::cerr << "usage: factory-server-sim --install <server_dir> [--branch public|experimental] "
                     "[--build <id>]\n";
        return 2;
    }
    return orvane::tools::run_install(dir, branch, build);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (!args.empty() && args.front() == "--install") {
            return install(args);
        }
        return orvane::tools::run_server(args);
    } catch (const std::exception& e) {
        std::cerr << "factory-server-sim: " << e.what() << '\n';
        return 1;
    }
}
