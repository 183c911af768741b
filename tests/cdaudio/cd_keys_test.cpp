// SPDX-License-Identifier: MIT
// The CD keys of the command loop and the player's key loop, on a scripted
// drive, with keys that arrive in real time.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "cdaudio/cd_audio.h"
#include "players/cd_player.h"
#include "core/console/console.h"
#include "tests/cdaudio/cd_test_support.h"
#include "tests/cdaudio/fake_drive.h"

namespace {

using Clock = std::chrono::steady_clock;

// A terminal whose keys arrive at given times; after the last key it waits for ever.
class TimedConsole final : public ConsoleIo {
public:
    // Keys must be listed in order of time, since read_byte looks only at the next one. One key
    // may be several bytes.
    struct Key {
        double at;   // seconds after the console was made
        std::string bytes;
    };
    // The newest console takes the place of the one before, and the times of its keys count from
    // its making.
    explicit TimedConsole(std::vector<Key> keys, std::function<void()> on_key = nullptr)
        : keys_(std::move(keys)), on_key_(std::move(on_key)), begun_(Clock::now()) {
        console_use_io(this);
    }
    ~TimedConsole() override { console_use_io(nullptr); }

    void write(const char* bytes, size_t n) override { output_.append(bytes, n); }
    // What is left of a key already begun goes first and without a wait, so an escape sequence
    // reaches the reader in one piece. With no key due it sleeps once and returns -1; a key
    // falling due in that sleep is left to the next call.
    int read_byte(int timeout_ms) override {
        if (!bytes_.empty()) return take();
        double now = std::chrono::duration<double>(Clock::now() - begun_).count();
        if (next_ < keys_.size() && keys_[next_].at <= now) {
            // Runs before the key can act, so the callback sees what the earlier keys left behind.
            if (on_key_) on_key_();
            bytes_ = keys_[next_++].bytes;
            return take();
        }
        // A negative timeout also ends with -1, after 20 ms, so a caller that means to wait on has
        // to call again.
        int wait = timeout_ms < 0 ? 20 : timeout_ms;
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        return -1;
    }
    bool is_terminal() const override { return true; }
    bool utf8() const override { return true; }
    const std::string& output() {
        out_flush();
        return output_;
    }
    bool all_keys_read() const { return next_ == keys_.size() && bytes_.empty(); }

private:
    int take() {
        // The cast keeps bytes from 0x80 up positive, apart from the -1 that means no byte.
        int b = static_cast<unsigned char>(bytes_[0]);
        bytes_.erase(0, 1);
        return b;
    }
    std::vector<Key> keys_;
    std::function<void()> on_key_;
    Clock::time_point begun_;
    size_t next_ = 0;
    std::string bytes_;
    std::string output_;
};

const char NO_CD[] = "\rThere isn't CD inserted!\r\n";
const char F8[] = "\x1b[19~", UP[] = "\x1b[A", DOWN[] = "\x1b[B", CTRL_INSERT[] = "\x1b[2;5~", DELETE[] = "\x1b[3~",
           END[] = "\x1b[F";

// A message as it stands left of the status line: blanked to column 29, so a
// shorter one leaves nothing of a longer one before it.
std::string message_field(const std::string& text) { return text + std::string(29 - text.size(), ' ') + "\r\n"; }

// The drive works on the disc itself, so a test can change disc.media or read the counters while
// the interface runs. TearDown shuts down before the disc is destroyed.
class CdKeys : public ::testing::Test {
protected:
    void SetUp() override {
        // Three tracks of one second: 0..74, 75..149, 150..224.
        FakeDisc::layout(disc, 1, {0, 75, 150}, 225);
        for (int t = 1; t <= 3; ++t) disc.tone_hz[t] = 300.0 * t;
        cd_startup_with(fake_drives({&disc}));
    }
    void TearDown() override { cd_shutdown(); }
    FakeDisc disc;
    Jukebox jb;
};

TEST_F(CdKeys, WithoutADiscBothKeysSayNoCd) {
    // Replaces the drive from SetUp by an empty list, so the message here comes from having no
    // drive.
    cd_startup_with({});
    TimedConsole con({});
    for (auto key : {cd_key_next, cd_key_previous, cd_key_next}) key(jb);
    EXPECT_EQ(con.output(), std::string(NO_CD) + NO_CD + NO_CD);
    EXPECT_EQ(jb.cmd.cd_track_number, 0);
}

TEST_F(CdKeys, NextWrapsToTheFirstTrackAndPreviousToTheLast) {
    // Each play is ended at once with '.', which the command loop then ignores.
    TimedConsole con(std::vector<TimedConsole::Key>(8, {0, "."}));
    // One key is used up per step. The fourth step goes from track 3 on to 1, the fifth from 1
    // back to 3.
    const struct {
        void (*key)(Jukebox&);
        int track;
    } steps[] = {{cd_key_next, 1}, {cd_key_next, 2}, {cd_key_next, 3}, {cd_key_next, 1},
                 {cd_key_previous, 3}, {cd_key_previous, 2}, {cd_key_previous, 1}, {cd_key_previous, 3}};
    for (const auto& s : steps) {
        s.key(jb);
        EXPECT_EQ(jb.cmd.cd_track_number, s.track);
        EXPECT_EQ(jb.cmd.pending_command, '.');
        char header[64];
        std::snprintf(header, sizeof header, "Playing: CD Track #%d on drive D:", s.track);
        EXPECT_NE(con.output().find(header), std::string::npos) << s.track;
    }
    EXPECT_NE(con.output().find("From frame 75 to 149\r\n\r\n"), std::string::npos);
    EXPECT_NE(con.output().find("From frame 150 to 225\r\n\r\n"), std::string::npos);   // the last ends at the lead-out
    std::string rule;
    for (int i = 0; i < 51; ++i) rule += "\u2500";
    EXPECT_NE(con.output().find(rule + "\r\n"), std::string::npos);
    EXPECT_EQ(cd_audio_busy(), 0);
    EXPECT_EQ(cd_volume(), 0);   // the drive is silenced between tracks
}

TEST_F(CdKeys, PreviousBeforeAnyNextAndAfterADiscChange) {
    TimedConsole con(std::vector<TimedConsole::Key>(4, {0, "."}));
    cd_key_previous(jb);
    EXPECT_EQ(con.output(), NO_CD);   // even with a disc in the drive
    EXPECT_EQ(jb.cmd.cd_track_number, 0);
    cd_key_next(jb);
    cd_key_next(jb);
    EXPECT_EQ(jb.cmd.cd_track_number, 2);
    // With 255 reported, next goes from 2 to 1 instead of 3, and previous then gives 0 and the
    // message instead of wrapping from 1 to 3.
    disc.media = 255;
    cd_key_next(jb);
    EXPECT_EQ(jb.cmd.cd_track_number, 1);   // a new disc starts again at track 1
    cd_key_previous(jb);
    EXPECT_EQ(jb.cmd.cd_track_number, 0);
    EXPECT_EQ(con.output().substr(con.output().size() - std::strlen(NO_CD)), NO_CD);
}

TEST_F(CdKeys, DoorKeyOpensAndCloses) {
    TimedConsole con({});
    cd_key_door(jb);
    EXPECT_EQ(jb.cmd.cd_door_open, 1);
    cd_key_door(jb);
    EXPECT_EQ(jb.cmd.cd_door_open, 0);
    EXPECT_EQ(con.output(), "Openning the CD door...\r\nClosing the CD door...\r\n");
    EXPECT_EQ(disc.ejects, 1);
    EXPECT_EQ(disc.closes, 1);
}

TEST_F(CdKeys, ContinuousPlayLeavesTheNextTrackAndOtherKeysEndIt) {
    {
        TimedConsole con({{0, "\t"}});
        auto begun = Clock::now();
        cd_key_next(jb);   // track 1 plays to its end by itself
        EXPECT_NEAR(std::chrono::duration<double>(Clock::now() - begun).count(), 1.0, 0.2);
        EXPECT_EQ(jb.settings.cd_continuous, 1);
        EXPECT_EQ(jb.cmd.pending_command, 'C');
        EXPECT_NE(con.output().find("Continuous| Frame #000"), std::string::npos);
        EXPECT_NE(con.output().find("           Frame #00000  Time: 00:00/00:00 "), std::string::npos);
    }
    {
        // 'h' is not a command: continuous play ends and the track plays on to its end.
        TimedConsole con({{0, "\t"}, {0.3, "h"}});
        cd_key_next(jb);
        EXPECT_TRUE(con.all_keys_read());
        EXPECT_EQ(jb.settings.cd_continuous, 0);
        EXPECT_EQ(jb.cmd.pending_command, 0);
        EXPECT_EQ(jb.cmd.cd_track_number, 2);
    }
    {
        // F9, F10, Shift+F5 and Shift+F6 share their codes with 'C', 'D', 'X' and
        // 'Y'; they are no command keys: continuous play ends, the track plays on.
        jb.settings.cd_continuous = 1;
        TimedConsole con({{0.1, "\x1b[20~"}, {0.2, "\x1b[21~"}, {0.3, "\x1b[15;2~"}, {0.4, "\x1b[17;2~"}});
        cd_key_next(jb);
        EXPECT_TRUE(con.all_keys_read());
        EXPECT_EQ(jb.settings.cd_continuous, 0);
        EXPECT_EQ(jb.cmd.pending_command, 0);   // the track ended by itself
        EXPECT_EQ(jb.cmd.cd_track_number, 3);
    }
    {
        // The same letters typed are commands.
        TimedConsole con({{0.1, "d"}});
        cd_key_next(jb);
        EXPECT_EQ(jb.cmd.pending_command, 'd');
    }
}

TEST_F(CdKeys, VolumeKeysSetTheDriveEvenWhileMuted) {
    jb.settings.volume = 200;
    std::vector<int> volumes;   // the drive's volume as each key arrives
    TimedConsole con({{0.1, F8}, {0.2, DOWN}, {0.3, F8}, {0.4, F8}, {0.5, UP}, {0.6, UP}, {0.7, "."}},
                     [&] { volumes.push_back(cd_volume()); });
    cd_key_next(jb);
    EXPECT_EQ(volumes, (std::vector<int>{200, 0, 198, 198, 0, 200, 202}));
    EXPECT_EQ(jb.settings.volume, 202);
    EXPECT_NE(con.output().find(message_field("Volumen:198   ")), std::string::npos);
    EXPECT_NE(con.output().find(message_field("Volumen:202    ")), std::string::npos);

    jb.settings.volume = 255;
    TimedConsole top({{0.1, UP}, {0.2, DOWN}, {0.3, DOWN}, {0.4, "."}});
    cd_key_next(jb);
    EXPECT_EQ(jb.settings.volume, 251);
    EXPECT_EQ(top.output().find("Volumen:257"), std::string::npos);
    jb.settings.volume = 1;
    TimedConsole bottom({{0.1, DOWN}, {0.2, "."}});
    cd_key_next(jb);
    EXPECT_EQ(jb.settings.volume, 1);
    EXPECT_EQ(bottom.output().find("Volumen"), std::string::npos);
}

TEST_F(CdKeys, BookmarkMessagesWipeLongerOnes) {
    TimedConsole con({{0.3, END}, {0.4, DELETE}, {0.5, CTRL_INSERT}, {0.6, "."}});
    cd_key_next(jb);
    const std::string& out = con.output();
    size_t at = out.find("User frame:");
    ASSERT_NE(at, std::string::npos);
    int mark = std::atoi(out.c_str() + at + 11);
    EXPECT_NEAR(mark, 30, 12);
    size_t second = out.find("User frame - 2:");
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(second, at);
    const std::string second_mark = std::to_string(std::atoi(out.c_str() + second + 15));
    EXPECT_NE(out.find(message_field("User frame - 2:" + second_mark + " ")), std::string::npos);
    EXPECT_NE(out.find(message_field("User frame:" + std::to_string(mark) + " ")), std::string::npos);
    EXPECT_NE(out.find(message_field("User frame:" + std::to_string(mark - 10) + " ")), std::string::npos);
}

}  // namespace
