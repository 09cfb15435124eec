// Writes the synthetic velocity-analysis example of scripts/demo in DIR:
// "rec", "sou" and a starting "vel" 5 % too slow for a flat reflector 300 m
// deep in a 2000 m/s medium.  With --error VELOUT it prints instead, for every
// frame of the models VELOUT holds, the mean slowness error against the true
// medium over the illuminated zone.
// Usage: make_example DIR | make_example --error VELOUT
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

#include "support/reflector_example.hpp"

int main(int argc, char** argv) {
    if (argc < 2 || (std::strcmp(argv[1], "--error") == 0) != (argc == 3) || argc > 3) {
        std::fprintf(stderr, "usage: %s DIR | %s --error VELOUT\n", argv[0], argv[0]);
        return 2;
    }
    try {
        const support::reflector_example ex;
        if (argc == 3) {
            const auto frames = support::model_frames(argv[2], ex.p);
            for (std::size_t i = 0; i < frames.size(); ++i) {
                std::printf("model %zu: mean slowness error %.2f %%\n", i, 100 * ex.error(frames[i]));
            }
            return 0;
        }
        const std::filesystem::path dir = argv[1];
        std::filesystem::create_directories(dir);
        ex.write(dir);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
