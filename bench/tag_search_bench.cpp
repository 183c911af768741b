// SPDX-License-Identifier: MIT
// The first tag search of a big collection: a generated tree of song files (one
// in ten with an ID3v1 tag, the others empty) is scanned, and the first search
// whose text is in no path reads every song's tag. Measured: that search's time,
// and how long it goes on after ESC is pressed 100 ms into it. Exits with 1 when
// the search takes more than 2 s or goes on for more than 100 ms after the key.
//
//   tag_search_bench [songs]     (default 1,000,000, in folders of 1,000)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/console/console.h"
#include "players/list_view.h"
#include "library/scan.h"
#include "platform/drives.h"

namespace {

constexpr int FILES_PER_FOLDER = 1000;
constexpr double SEARCH_LIMIT_MS = 2000;
constexpr double CANCEL_LIMIT_MS = 100;
constexpr int ESC_AFTER_MS = 100;
const char* const MISSING_TEXT = "no such song";

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

void write_file(const std::string& path, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        std::perror(path.c_str());
        std::exit(2);
    }
    close(fd);
}

std::string id3v1(int n) {
    std::string tag = "TAG";
    auto field = [&tag](std::string text, size_t width) { tag += text.substr(0, width) + std::string(width - std::min(width, text.size()), '\0'); };
    field("Title " + std::to_string(n), 30);
    field("Artist " + std::to_string(n % 977), 30);
    field("Album", 30);
    field("2001", 4);
    field("", 30);
    tag += '\x11';
    return tag;
}

void generate(const std::string& root, int songs) {
    for (int i = 0; i < songs; ++i) {
        std::string dir = root + "/Folder " + std::to_string(i / FILES_PER_FOLDER);
        if (i % FILES_PER_FOLDER == 0) std::filesystem::create_directory(dir);
        write_file(dir + "/" + std::to_string(i % FILES_PER_FOLDER) + " Song.mp3", i % 10 ? "" : id3v1(i));
    }
}

// A terminal whose user presses ESC once, a while after the first look for a key.
class EscLater final : public ConsoleIo {
public:
    explicit EscLater(double after_ms) : after_ms_(after_ms) { console_use_io(this); }
    ~EscLater() override { console_use_io(nullptr); }
    void write(const char*, size_t) override {}
    int read_byte(int timeout_ms) override {
        if (after_ms_ < 0) {
            if (timeout_ms > 0) usleep(static_cast<useconds_t>(timeout_ms) * 1000);
            return -1;
        }
        if (first_look_ < 0) first_look_ = now_ms();
        if (sent_ || now_ms() - first_look_ < after_ms_) return -1;
        sent_ = true;
        pressed_at = now_ms();
        return 0x1B;
    }
    bool is_terminal() const override { return true; }
    bool utf8() const override { return true; }
    double pressed_at = -1;

private:
    double after_ms_;
    double first_look_ = -1;
    bool sent_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    const int songs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000000;
    char tmpl[] = "/tmp/vinylox-tag-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
        std::perror("mkdtemp");
        return 2;
    }
    std::string root = tmpl;
    std::printf("generating %d song files under %s ...\n", songs, root.c_str());
    std::fflush(stdout);
    generate(root, songs);
    setenv("VINYLOX_DRIVE_C", root.c_str(), 1);
    drives_init();
    Jukebox jb;
    auto list = std::make_unique<SongList>();
    jb.songs = list.get();
    PlayerSettings settings;
    scan_for_songs("c:", *list, settings);
    const int found = list->song_count;

    double search_ms, cancel_ms = -1;
    int first, cancelled;
    {
        EscLater console(-1);   // no key
        jb.settings.tags_loaded = 0;
        double start = now_ms();
        first = search_songs(jb, found, MISSING_TEXT, 0);
        search_ms = now_ms() - start;
    }
    {
        EscLater console(ESC_AFTER_MS);
        jb.settings.tags_loaded = 0;
        cancelled = search_songs(jb, found, MISSING_TEXT, 0);
        if (console.pressed_at >= 0) cancel_ms = now_ms() - console.pressed_at;
    }
    std::filesystem::remove_all(root);
    std::printf("songs listed %d (generated %d)\n", found, songs);
    std::printf("first search, reading every tag   %.0f ms (limit %.0f), result %d\n", search_ms, SEARCH_LIMIT_MS, first);
    std::printf("the same with ESC after %d ms:     result %d, %.0f ms after the key (limit %.0f)\n", ESC_AFTER_MS,
                cancelled, cancel_ms, CANCEL_LIMIT_MS);
    bool ok = found == songs && first == -1 && search_ms <= SEARCH_LIMIT_MS && cancelled != -1 && cancel_ms >= 0 &&
              cancel_ms <= CANCEL_LIMIT_MS;
    if (!ok) std::printf("FAIL\n");
    return ok ? 0 : 1;
}
