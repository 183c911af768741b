// SPDX-License-Identifier: MIT
// Shared pieces of the CD tests: sound without a device for the whole test
// program, captured sound since a mark, waiting with a deadline, disc images.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/audio_analysis.h"
#include "tests/support/headless_sound.h"

// The raw file the mixer's output goes to (set by the test environment).
inline std::string& captured_path() {
    static std::string path;
    return path;
}

class HeadlessSoundEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        HeadlessSound hs = headless_sound_setup();
        captured_path() = hs.raw_path;
        ASSERT_TRUE(headless_allegro_start(8));
    }
    void TearDown() override { headless_allegro_stop(); }
};

// What was heard from the moment of the mark on (left channel).
class Capture {
public:
    Capture() { mark(); }
    void mark() { start_ = frames_now(); }
    std::vector<double> since() const {
        std::vector<double> left = channel_of(read_captured(captured_path()), 0);
        if (left.size() <= start_) return {};
        return std::vector<double>(left.begin() + static_cast<ptrdiff_t>(start_), left.end());
    }

private:
    static size_t frames_now() {
        struct stat st;
        return stat(captured_path().c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) / 4 : 0;
    }
    size_t start_ = 0;
};

inline bool wait_until(const std::function<bool()>& done, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline void sleep_seconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// Last index in x whose magnitude exceeds threshold, or 0.
inline size_t last_above(const std::vector<double>& x, double threshold) {
    for (size_t i = x.size(); i-- > 0;)
        if (x[i] > threshold || x[i] < -threshold) return i;
    return 0;
}

// A scratch folder for images, removed with the object.
class ScratchDir {
public:
    ScratchDir() {
        char tmpl[] = "/tmp/vinylox-cd-XXXXXX";
        if (mkdtemp(tmpl)) path = tmpl;
    }
    ~ScratchDir() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
    // Writes NAME.bin and NAME.cue with make_disc.sh; returns the .cue path.
    std::string image(const std::string& name, const std::string& tracks) const {
        std::string cmd = "sh '" VINYLOX_MAKE_DISC "' '" + path + "' " + name + " " + tracks;
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return path + "/" + name + ".cue";
    }
    // Writes SHEET and its data files in FOLDER with make_rip.sh; returns the sheet's path.
    std::string rip(const std::string& folder, const std::string& sheet, const std::string& layout,
                    const std::string& tracks) const {
        std::string cmd = "sh '" VINYLOX_MAKE_RIP "' '" + path + "/" + folder + "' '" + sheet + "' '" + layout + "' " + tracks;
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return path + "/" + folder + "/" + sheet;
    }
    std::string path;
};
