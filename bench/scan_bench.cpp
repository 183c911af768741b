// SPDX-License-Identifier: MIT
// Times the drive scan against `find DIR -iname ...` with the same name tests,
// over one generated tree of 50,000 files in 5,000 folders, side by side in one
// run. Prints the medians and their ratio; exits with 1 when the scan takes more
// than 1.2 times as long as find.
//
//   scan_bench [runs]     (default 9 runs of each, after one warm-up run)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "library/scan.h"
#include "platform/drives.h"

namespace {

constexpr int TOP_FOLDERS = 50;
constexpr int SUB_FOLDERS = 99;        // 50 + 50 * 99 = 5,000 folders
constexpr int FILES_PER_FOLDER = 10;   // 50,000 files
constexpr double LIMIT = 1.2;

// Names of one folder's files; every fourth folder holds one song, so the whole
// tree (1,250 songs) fits the list and both walks cover all of it.
const char* const other_files[] = {"cover.jpg", "notes.txt", "info.nfo", "data.bin", "readme.doc",
                                   "setup.exe", "image.png", "list.m3u", "backup.zip", "track.wav"};
const char* const songs[] = {"01 Opening.mp3", "Theme.XM", "intro.mod", "Loop.s3m", "side B.MP2"};

void write_empty(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(2);
    }
    close(fd);
}

int generate(const std::string& root) {
    int folder = 0, song_count = 0;
    auto fill = [&](const std::string& dir) {
        std::filesystem::create_directory(dir);
        for (int f = 0; f < FILES_PER_FOLDER; ++f) {
            if (f == 0 && folder % 4 == 0) {
                write_empty(dir + "/" + songs[folder / 4 % 5]);
                ++song_count;
            } else {
                write_empty(dir + "/" + std::to_string(f) + other_files[f]);
            }
        }
        ++folder;
    };
    for (int t = 0; t < TOP_FOLDERS; ++t) {
        std::string top = root + "/Artist " + std::to_string(t);
        fill(top);
        for (int s = 0; s < SUB_FOLDERS; ++s) fill(top + "/Album " + std::to_string(s));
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

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    char tmpl[] = "/tmp/vinylox-scan-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 2;
    }
    std::string root = tmpl;
    std::printf("generating %d files in %d folders under %s ...\n", TOP_FOLDERS * (SUB_FOLDERS + 1) * FILES_PER_FOLDER,
                TOP_FOLDERS * (SUB_FOLDERS + 1), root.c_str());
    int expected = generate(root);
    setenv("VINYLOX_DRIVE_C", root.c_str(), 1);
    drives_init();

    auto list = std::make_unique<SongList>();
    std::vector<double> scan_ms, find_ms;
    int found = 0, matches = 0;
    time_scan(*list, found);   // warm-up: both walks start from a warm cache
    time_find(root, matches);
    for (int r = 0; r < runs; ++r) {
        scan_ms.push_back(time_scan(*list, found));
        find_ms.push_back(time_find(root, matches));
    }
    std::filesystem::remove_all(root);

    double scan = median(scan_ms), find = median(find_ms), ratio = scan / find;
    std::printf("songs: scan %d, find %d (generated %d)\n", found, matches, expected);
    std::printf("scan  median %.1f ms over %d runs\n", scan, runs);
    std::printf("find  median %.1f ms over %d runs\n", find, runs);
    std::printf("ratio scan/find %.3f (limit %.1f)\n", ratio, LIMIT);
    if (found != expected || matches != expected) {
        std::printf("FAIL: the walks did not find every song\n");
        return 1;
    }
    return ratio <= LIMIT ? 0 : 1;
}
