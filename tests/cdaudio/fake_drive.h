// SPDX-License-Identifier: MIT
// A scripted CD drive for tests: a table of contents, tones as audio, and
// faults on request (a read error at a frame, reads that wait to be released).
#pragma once
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "cdaudio/cd_drive.h"

struct FakeDisc {
    CdToc toc;
    double tone_hz[CD_MAX_TRACK + 1] = {};   // per track; 0 gives silence
    int32_t fail_at = -1;                     // reads of this frame fail
    bool has_disc = true;
    bool hold_reads = false;                  // reads wait until release() is called
    int media = 1;                            // what media_changed answers
    std::atomic<int> reads{0};                // read calls that reached the drive
    std::atomic<int32_t> read_up_to{0};       // frame after the last one read
    std::atomic<int> ejects{0}, closes{0}, tocs{0};
    std::mutex m;
    std::condition_variable released_cv;
    bool released = false;

    // Tracks with the given starts (frames) from track `first` on, and the lead-out.
    static void layout(FakeDisc& d, int first, std::initializer_list<int32_t> starts, int32_t lead_out) {
        d.toc.first = first;
        d.toc.last = first + static_cast<int>(starts.size()) - 1;
        int t = first;
        for (int32_t s : starts) d.toc.track[t++].start = s;
        d.toc.lead_out = lead_out;
    }
    void release() {
        std::lock_guard<std::mutex> lock(m);
        released = true;
        released_cv.notify_all();
    }
    int track_of(int32_t frame) const {
        int found = 0;
        for (int t = toc.first; t <= toc.last; ++t)
            if (toc.track[t].start <= frame) found = t;
        return found;
    }
};

class FakeReader final : public CdSectorReader {
public:
    explicit FakeReader(FakeDisc& d) : d_(d) {}
    bool read(int32_t lsn, int count, uint8_t* out) override {
        if (d_.hold_reads) {
            std::unique_lock<std::mutex> lock(d_.m);
            d_.released_cv.wait(lock, [&] { return d_.released; });
        }
        ++d_.reads;
        for (int i = 0; i < count; ++i)
            if (lsn + i == d_.fail_at || lsn + i < 0 || lsn + i >= d_.toc.lead_out) return false;
        for (int i = 0; i < count; ++i) {
            double hz = d_.tone_hz[d_.track_of(lsn + i)];
            for (int s = 0; s < CD_SECTOR_SAMPLES; ++s) {
                double n = static_cast<double>(lsn + i) * CD_SECTOR_SAMPLES + s;
                auto v = static_cast<int16_t>(hz > 0 ? 12000 * std::sin(2 * M_PI * hz * n / 44100.0) : 0);
                uint8_t* p = out + (static_cast<size_t>(i) * CD_SECTOR_SAMPLES + s) * 4;
                p[0] = p[2] = static_cast<uint8_t>(v & 0xFF);
                p[1] = p[3] = static_cast<uint8_t>((v >> 8) & 0xFF);
            }
        }
        d_.read_up_to = lsn + count;
        return true;
    }

private:
    FakeDisc& d_;
};

class FakeDrive final : public CdDrive {
public:
    explicit FakeDrive(FakeDisc& d) : d_(d) {}
    bool read_toc(CdToc& toc) override {
        ++d_.tocs;
        if (!d_.has_disc) return false;
        toc = d_.toc;
        return true;
    }
    std::unique_ptr<CdSectorReader> open_reader() override { return std::make_unique<FakeReader>(d_); }
    int media_changed() override { return d_.media; }
    bool eject() override {
        ++d_.ejects;
        return true;
    }
    bool close_tray() override {
        ++d_.closes;
        return true;
    }

private:
    FakeDisc& d_;
};

inline CdDriveList fake_drives(std::initializer_list<FakeDisc*> discs) {
    CdDriveList list;
    for (FakeDisc* d : discs) list.push_back(std::make_shared<FakeDrive>(*d));
    return list;
}
