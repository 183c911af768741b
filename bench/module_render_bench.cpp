// SPDX-License-Identifier: MIT
// Renders a module once through, as fast as it goes, the way the engine does
// for its stream (libxmp ticks read into Allegro's unsigned 16-bit stereo), and
// writes it to a file. Prints the processor time of each run and the median.
//   module_render_bench MODULE OUTPUT [RUNS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "modules/module_engine.h"
#include "modules/module_render.h"

namespace {

double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s MODULE OUTPUT [RUNS]\n", argv[0]);
        return 2;
    }
    int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    std::vector<double> times;
    double audio = 0;
    for (int run = 0; run < runs; ++run) {
        Module* m = module_load(argv[1]);
        if (!m) {
            std::fprintf(stderr, "%s: %s\n", argv[1], module_error_text());
            return 1;
        }
        FILE* out = std::fopen(argv[2], "wb");
        if (!out) return 1;
        double start = cpu_seconds();
        xmp_start_player(m->player, MODULE_RENDER_RATE, 0);
        xmp_module_info mi;
        xmp_get_module_info(m->player, &mi);
        ModuleRenderer render;
        render.begin(m->player, mi.mod->bpm, false, 100, 100);
        std::vector<uint16_t> buffer(2 * 2048);
        int64_t written = 0;
        while (render.end_at() < 0) {
            render.fill(buffer.data(), 2048, written);
            written += 2048;
            std::fwrite(buffer.data(), sizeof buffer[0], buffer.size(), out);
        }
        xmp_end_player(m->player);
        double took = cpu_seconds() - start;
        std::fclose(out);
        module_destroy(m);
        audio = double(written) / MODULE_RENDER_RATE;
        times.push_back(took);
        std::printf("run %d: %.2f s of sound in %.3f s of processor time\n", run + 1, audio, took);
    }
    std::sort(times.begin(), times.end());
    double median = times[times.size() / 2];
    std::printf("median: %.3f s for %.2f s of sound (%.0f times real time)\n", median, audio, audio / median);
    return 0;
}
