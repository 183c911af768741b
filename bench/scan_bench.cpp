// SPDX-License-Identifier: MIT
// The costs that grow with the collection, over one generated tree of 100,000
// song files in 10,000 folders: the drive scan against `find DIR -iname ...` with
// the same name tests, side by side in one run (medians and their ratio), then a
// text search, the first page of the song list and the start of random play over
// the 100,000 songs, and the memory the list takes. Exits with 1 when the scan takes
// more than 0.6 times as long as find or one of the others more than 50 ms.
//
//   scan_bench [runs]     (default 9 runs of each, after one warm-up run)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/console/console.h"
#include "players/list_view.h"
#include "library/scan.h"
#include "library/selection.h"
#include "platform/drives.h"

namespace {

constexpr int TOP_FOLDERS = 100;
constexpr int SUB_FOLDERS = 99;        // 100 + 100 * 99 = 10,000 folders
constexpr int FILES_PER_FOLDER = 10;   // 100,000 song files
constexpr double SCAN_LIMIT = 0.6;     // of find's time
constexpr double STEP_LIMIT_MS = 50;

const char* const song_names[] = {"01 Opening.mp3", "02 Theme.XM",  "03 intro.mod",  "04 Loop.s3m",  "05 side B.MP2",
                                  "06 Ballad.mp3",  "07 Reprise.mp3", "08 Dance.xm", "09 Outro.MP3", "10 Bonus.mp3"};
// The last folder's last song: the only path holding the search text.
const char* const LAST_SONG = "10 Last Song.mp3";
const char* const FOUND_TEXT = "last song";
const char* const MISSING_TEXT = "no such song";

void write_empty(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(2);
    }
    close(fd);
}

int generate(const std::string& root) {
    int folders = 0, song_count = 0;
    auto fill = [&](const std::string& dir, bool last) {
        std::filesystem::create_directory(dir);
        for (int f = 0; f < FILES_PER_FOLDER; ++f) {
            write_empty(dir + "/" + (last && f == FILES_PER_FOLDER - 1 ? LAST_SONG : song_names[f]));
            ++song_count;
        }
        ++folders;
    };
    for (int t = 0; t < TOP_FOLDERS; ++t) {
        std::string top = root + "/Artist " + std::to_string(t);
        fill(top, false);
        for (int s = 0; s < SUB_FOLDERS; ++s)
            fill(top + "/Album " + std::to_string(s), t == TOP_FOLDERS - 1 && s == SUB_FOLDERS - 1);
    }
    return song_count;
}

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One run of find; returns its time and sets the number of names it printed.
double time_find(const std::string& root, int& matches) {
    int fds[2];
    if (pipe(fds) != 0) std::exit(2);
    double start = now_ms();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execlp("find", "find", root.c_str(), "(", "-iname", "*.mp3", "-o", "-iname", "*.mp2", "-o", "-iname", "*.mod",
               "-o", "-iname", "*.s3m", "-o", "-iname", "*.xm", ")", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    matches = 0;
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        for (ssize_t i = 0; i < n; ++i) matches += buf[i] == '\n';
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    double elapsed = now_ms() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "find failed\n");
        std::exit(2);
    }
    return elapsed;
}

double time_scan(SongList& list, int& found) {
    PlayerSettings settings;
    list.song_count = 0;
    double start = now_ms();
    scan_for_songs("c:", list, settings);
    double elapsed = now_ms() - start;
    found = list.song_count;
    return elapsed;
}

// The console: keys from a script, output counted and dropped.
class BenchConsole final : public ConsoleIo {
public:
    BenchConsole() { console_use_io(this); }
    ~BenchConsole() override { console_use_io(nullptr); }
    void write(const char*, size_t n) override { written += n; }
    int read_byte(int) override {
        if (keys.empty()) return -2;
        int c = static_cast<unsigned char>(keys.front());
        keys.erase(0, 1);
        return c;
    }
    bool is_terminal() const override { return false; }
    bool utf8() const override { return true; }
    std::string keys;
    size_t written = 0;
};

// The player random play hands the first song to: it ends play at once with a command key.
int player_stops(Jukebox&, int, int) { return 'A'; }

long rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// Median time of step over runs, in ms.
template <typename Step>
double time_step(int runs, Step step) {
    std::vector<double> ms;
    step();   // warm-up
    for (int r = 0; r < runs; ++r) {
        double start = now_ms();
        step();
        ms.push_back(now_ms() - start);
    }
    return median(ms);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    char tmpl[] = "/tmp/vinylox-scan-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 2;
    }
    std::string root = tmpl;
    std::printf("generating %d song files in %d folders under %s ...\n", TOP_FOLDERS * (SUB_FOLDERS + 1) * FILES_PER_FOLDER,
                TOP_FOLDERS * (SUB_FOLDERS + 1), root.c_str());
    std::fflush(stdout);
    int expected = generate(root);
    setenv("VINYLOX_DRIVE_C", root.c_str(), 1);
    drives_init();

    Jukebox jb;
    auto list = std::make_unique<SongList>();
    jb.songs = list.get();
    long rss_before = rss_kib();
    std::vector<double> scan_ms, find_ms;
    int found = 0, matches = 0;
    time_scan(*list, found);   // warm-up: both walks start from a warm cache
    long rss_listed = rss_kib();
    time_find(root, matches);
    for (int r = 0; r < runs; ++r) {
        scan_ms.push_back(time_scan(*list, found));
        find_ms.push_back(time_find(root, matches));
    }

    // The steps below run on the 100,000 songs just scanned. The first search that
    // looks at tags reads every song's tag once (the files are empty: no tags).
    BenchConsole console;
    jb.settings.tags_loaded = 0;
    double start = now_ms();
    int first = search_songs(jb, found, MISSING_TEXT, 0);
    double tag_reading = now_ms() - start;
    int hit = -1, miss = 0;
    double search_hit = time_step(runs, [&] { hit = search_songs(jb, found, FOUND_TEXT, 0); });
    double search_miss = time_step(runs, [&] { miss = search_songs(jb, found, MISSING_TEXT, 0); });
    double list_page = time_step(runs, [&] {
        console.keys.assign(1, '\x1b');   // ESC at the first page prompt (one character: GCC 12's -Wrestrict)
        show_song_list(jb, 0, found);
    });
    const SongPlayers stop_at_once{player_stops, player_stops};
    selection_use_players(&stop_at_once);
    double random_start = time_step(runs, [&] { play_at_random(jb, found); });
    selection_use_players(nullptr);
    std::filesystem::remove_all(root);

    double scan = median(scan_ms), find = median(find_ms), ratio = scan / find;
    size_t paths = 0;
    for (int i = 0; i < found; ++i) paths += std::strlen(list->entry[i].path) + 1;
    double per_song = found ? (rss_listed - rss_before) * 1024.0 / found : 0;
    bool ok = found == expected && matches == expected && hit == found - 1 && miss == -1 && first == -1;
    std::printf("songs: scan %d, find %d (generated %d)\n", found, matches, expected);
    std::printf("scan  median %.1f ms over %d runs\n", scan, runs);
    std::printf("find  median %.1f ms over %d runs\n", find, runs);
    std::printf("ratio scan/find %.3f (limit %.1f)\n", ratio, SCAN_LIMIT);
    std::printf("search, found in the last path    median %.2f ms (limit %.0f)\n", search_hit, STEP_LIMIT_MS);
    std::printf("search, in no path, title, artist median %.2f ms (limit %.0f)\n", search_miss, STEP_LIMIT_MS);
    std::printf("first search, reading every tag   %.0f ms (once; no limit)\n", tag_reading);
    std::printf("song list, first page             median %.3f ms (limit %.0f)\n", list_page, STEP_LIMIT_MS);
    std::printf("random play, up to the player     median %.3f ms (limit %.0f)\n", random_start, STEP_LIMIT_MS);
    std::printf("list memory: %.0f bytes a song resident (records %zu, paths %.1f with their 0 byte)\n", per_song,
                sizeof(SongEntry), found ? static_cast<double>(paths) / found : 0.0);
    if (!ok) {
        std::printf("FAIL: the walks or the searches did not find what the tree holds\n");
        return 1;
    }
    bool fast = ratio <= SCAN_LIMIT && search_hit <= STEP_LIMIT_MS && search_miss <= STEP_LIMIT_MS &&
                list_page <= STEP_LIMIT_MS && random_start <= STEP_LIMIT_MS;
    if (!fast) std::printf("FAIL: over a limit\n");
    return fast ? 0 : 1;
}
