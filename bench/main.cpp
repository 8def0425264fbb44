#include <benchmark/benchmark.h>

#include "runtime/Log.h"

// Log lines would measure the terminal, not the code.
int main(int argc, char** argv) {
    talvo::setLogSink(nullptr);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
