// Picks a small corpus: the main of <target>_cover (clang builds), which runs
// every input once, notes the code edges it reached (the library's coverage
// counters), and copies to OUT_DIR the files named seed-* (all of them, they
// are the committed seeds) and then, greedily, the fewest other inputs that
// reach every edge the seeds do not. libFuzzer's own merge keeps an input
// for every new hit count of an edge, which is many more files.
//
//   <target>_cover [-min_gain=N] OUT_DIR FILE_OR_FOLDER...
//
// -min_gain=N stops once no input adds N new edges (default 1: every edge).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

namespace {

uint8_t* countersStart = nullptr;
uint8_t* countersEnd = nullptr;

struct Input {
    fs::path path;
    std::vector<uint8_t> data;
    std::vector<uint32_t> edges;  // indexes of the counters it set
};

std::vector<uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void run(Input& input) {
    std::memset(countersStart, 0, static_cast<size_t>(countersEnd - countersStart));
    LLVMFuzzerTestOneInput(input.data.empty() ? nullptr : input.data.data(), input.data.size());
    for (uint8_t* p = countersStart; p < countersEnd; ++p)
        if (*p) input.edges.push_back(static_cast<uint32_t>(p - countersStart));
}

}  // namespace

// The instrumented code announces its counters here (one region per module;
// the fuzz programs are one module).
extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop) {
    if (!countersStart || start < countersStart) countersStart = start;
    if (!countersEnd || stop > countersEnd) countersEnd = stop;
}
extern "C" void __sanitizer_cov_pcs_init(const uintptr_t*, const uintptr_t*) {}

int main(int argc, char** argv) {
    const char* program = argv[0];
    size_t minGain = 1;
    if (argc > 1 && std::strncmp(argv[1], "-min_gain=", 10) == 0) {
        minGain = std::strtoul(argv[1] + 10, nullptr, 10);
        if (minGain < 1) minGain = 1;
        ++argv;
        --argc;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s [-min_gain=N] OUT_DIR FILE_OR_FOLDER...\n", argv[0]);
        return 2;
    }
    if (!countersStart) {
        std::fprintf(stderr, "%s: the library has no coverage counters (build with clang)\n", program);
        return 2;
    }
    std::vector<Input> inputs;
    for (int i = 2; i < argc; ++i) {
        std::error_code error;
        std::vector<fs::path> files;
        if (fs::is_directory(argv[i], error)) {
            for (const auto& e : fs::directory_iterator(argv[i], error))
                if (e.is_regular_file()) files.push_back(e.path());
        } else {
            files.push_back(argv[i]);
        }
        std::sort(files.begin(), files.end());
        for (const auto& f : files) inputs.push_back({f, readFile(f), {}});
    }
    std::vector<uint8_t> covered(static_cast<size_t>(countersEnd - countersStart), 0);
    for (Input& input : inputs) run(input);

    fs::path out = argv[1];
    fs::create_directories(out);
    size_t chosen = 0, bytes = 0;
    auto take = [&](const Input& input, const std::string& name) {
        for (uint32_t e : input.edges) covered[e] = 1;
        fs::copy_file(input.path, out / name, fs::copy_options::overwrite_existing);
        ++chosen;
        bytes += input.data.size();
    };
    std::vector<bool> used(inputs.size(), false);
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i].path.filename().string().rfind("seed-", 0) != 0) continue;
        take(inputs[i], inputs[i].path.filename().string());
        used[i] = true;
    }
    size_t seedEdges = static_cast<size_t>(std::count(covered.begin(), covered.end(), 1));
    for (;;) {
        // The input adding the most edges; of equals, the shortest.
        size_t best = inputs.size(), bestGain = 0;
        for (size_t i = 0; i < inputs.size(); ++i) {
            if (used[i]) continue;
            size_t gain = 0;
            for (uint32_t e : inputs[i].edges) gain += !covered[e];
            if (gain > bestGain || (gain == bestGain && gain > 0 && inputs[i].data.size() < inputs[best].data.size())) {
                best = i;
                bestGain = gain;
            }
        }
        if (bestGain < minGain) break;
        used[best] = true;
        char name[32];
        uint32_t h = 2166136261u;
        for (uint8_t b : inputs[best].data) h = (h ^ b) * 16777619u;
        std::snprintf(name, sizeof name, "grown-%08x", h);
        take(inputs[best], name);
    }
    size_t edges = static_cast<size_t>(std::count(covered.begin(), covered.end(), 1));
    std::printf("%s: %zu inputs read; %zu edges (%zu from the seeds); %zu files, %zu bytes chosen\n", program,
                inputs.size(), edges, seedEdges, chosen, bytes);
    return 0;
}
