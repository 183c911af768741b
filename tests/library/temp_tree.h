// SPDX-License-Identifier: MIT
// Test helpers: a directory tree under /tmp made for one test, drive C: mapped
// to it, and a song list to fill.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/jukebox.h"
#include "library/song_list.h"
#include "platform/drives.h"

class TempTree {
public:
    TempTree() {
        char tmpl[] = "/tmp/vinylox-library-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        char real[PATH_MAX];
        if (!realpath(tmpl, real)) std::abort();
        root_ = real;
        chmod(root_.c_str(), 0755);   // other users (a test that drops root) may walk it
    }
    ~TempTree() {
        // Folders a test locked must open again before they can be removed.
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(
                 root_, std::filesystem::directory_options::skip_permission_denied, ec);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
        }
        chmod(root_.c_str(), 0755);
        std::filesystem::remove_all(root_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& root() const { return root_; }
    std::string path(const std::string& rel) const { return root_ + "/" + rel; }

    void dir(const std::string& rel) const { std::filesystem::create_directories(path(rel)); }
    void file(const std::string& rel, const std::string& content = "") const {
        std::filesystem::path p = path(rel);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    void link(const std::string& rel, const std::string& target) const {
        std::filesystem::path p = path(rel);
        std::filesystem::create_directories(p.parent_path());
        std::filesystem::create_symlink(target, p);
    }
    std::string read(const std::string& rel) const {
        std::ifstream in(path(rel), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string root_;
};

// Maps C: (and optionally D:) to test trees for the lifetime of the object, and
// goes back to the test's working directory afterwards.
class DriveMapping {
public:
    explicit DriveMapping(const std::string& c_root, const std::string& d_root = "") {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) std::abort();
        saved_ = cwd;
        setenv("VINYLOX_DRIVE_C", c_root.c_str(), 1);
        if (!d_root.empty()) setenv("VINYLOX_DRIVE_D", d_root.c_str(), 1);
        drives_init();
    }
    ~DriveMapping() {
        unsetenv("VINYLOX_DRIVE_C");
        unsetenv("VINYLOX_DRIVE_D");
        if (chdir(saved_.c_str()) != 0) std::abort();
        drives_init();
    }

private:
    std::string saved_;
};

// A Jukebox with its own empty song list.
struct TestJukebox {
    std::unique_ptr<SongList> list = std::make_unique<SongList>();
    Jukebox jb;
    TestJukebox() { jb.songs = list.get(); }
    SongList& songs() { return *list; }
    int count() const { return list->song_count; }
};

// What the console shows for plain output text on a PC screen: "\n" becomes
// CR LF, and a line reaching past column 80 goes on at the next row.
inline std::string plain_screen(const std::string& text) {
    std::string out;
    int column = 1;
    for (char c : text) {
        if (c == '\n' || c == '\r') {
            out += c == '\n' ? "\r\n" : "\r";
            column = 1;
            continue;
        }
        out += c;
        if (c == '\a') continue;
        if (++column > 80) {
            out += "\r\n";
            column = 1;
        }
    }
    return out;
}

// The 128 bytes of an ID3v1 tag; each text is cut or padded with 0 bytes to its width.
inline std::string id3v1_tag(const std::string& title, const std::string& artist, const std::string& album = "",
                             const std::string& year = "", const std::string& comment = "", unsigned char style = 0) {
    auto field = [](const std::string& s, size_t width) {
        std::string f = s.substr(0, width);
        f.resize(width, '\0');
        return f;
    };
    return "TAG" + field(title, 30) + field(artist, 30) + field(album, 30) + field(year, 4) + field(comment, 30) +
           static_cast<char>(style);
}
