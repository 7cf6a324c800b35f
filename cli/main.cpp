#include <iostream>

#include "Cli.h"

int main(int argc, char** argv) {
    return klingmark::cli::Run(argc, argv, std::cout, std::cerr);
}
