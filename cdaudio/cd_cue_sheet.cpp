// SPDX-License-Identifier: MIT
// The cue sheet reader. A sheet is read line by line: FILE starts a data file,
// TRACK a track, INDEX 00/01 mark where a track's pregap and its audio begin in
// the current file (a track with INDEX 00 alone begins there), PREGAP and
// POSTGAP add silence that no file holds. Every other command (REM, TITLE,
// PERFORMER, FLAGS, ISRC ...) is passed over.
//
// The disc is laid out from the files in sheet order: each file is cut into
// sections where a track's first index in that file lies, and the sections,
// with the silences between them, follow one another from frame 0.
#include "cdaudio/cd_cue_sheet.h"

#include <dirent.h>
#include <fcntl.h>
#include <sndfile.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/byte_view.h"

namespace {

constexpr int32_t FRAMES_PER_SECOND = 75;
// A sheet is a small text; anything much larger is no sheet.
constexpr long SHEET_LIMIT = 1 << 20;

struct SheetTrack {
    int number = 0;
    bool audio = true;
    int32_t sector_bytes = CD_SECTOR_BYTES;
    int index0_file = -1;   // INDEX 00, where the pregap begins
    int32_t index0_frame = 0;
    int index1_file = -1;   // INDEX 01, where the audio begins
    int32_t index1_frame = 0;
    int32_t pregap = 0;    // silence before the track
    int32_t postgap = 0;   // silence after it
};

// Where a track's first index in a file lies: the file from there on is the track's.
struct Section {
    int track;
    int32_t frame;
};

struct Sheet {
    std::vector<CueFile> files;
    std::vector<std::vector<Section>> sections;   // per file, in frame order
    std::vector<SheetTrack> tracks;
};

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// "mm:ss:ff" in frames; false for anything else.
bool parse_msf(const std::string& text, int32_t& frames) {
    unsigned mm = 0, ss = 0, ff = 0;
    char extra = 0;
    if (std::sscanf(text.c_str(), "%3u:%2u:%2u%c", &mm, &ss, &ff, &extra) != 3) return false;
    if (ss >= 60 || ff >= FRAMES_PER_SECOND) return false;
    frames = static_cast<int32_t>((mm * 60 + ss) * FRAMES_PER_SECOND + ff);
    return true;
}

bool parse_number(const std::string& text, int lo, int hi, int& n) {
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    n = std::atoi(text.c_str());
    return n >= lo && n <= hi;
}

bool track_mode(const std::string& mode, bool& audio, int32_t& sector_bytes) {
    struct Mode {
        const char* name;
        bool audio;
        int32_t bytes;
    };
    static const Mode modes[] = {
        {"AUDIO", true, 2352},      {"MODE1/2048", false, 2048}, {"MODE1/2352", false, 2352},
        {"MODE2/2336", false, 2336}, {"MODE2/2352", false, 2352}, {"CDI/2336", false, 2336},
        {"CDI/2352", false, 2352},  {"CDG", true, 2448},
    };
    for (const Mode& m : modes)
        if (strcasecmp(mode.c_str(), m.name) == 0) {
            audio = m.audio;
            sector_bytes = m.bytes;
            return true;
        }
    return false;
}

bool regular_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The entry of dir named like name ignoring letter case, or "".
std::string caseless_entry(const std::string& dir, const std::string& name) {
    DIR* d = opendir(dir.c_str());
    if (!d) return "";
    std::string found;
    while (dirent* e = readdir(d))
        if (strcasecmp(e->d_name, name.c_str()) == 0) {
            found = e->d_name;
            break;
        }
    closedir(d);
    return found;
}

// The host file a FILE line names: relative to the sheet's folder, as written,
// then with '\' read as '/', then with each part of the name matched ignoring
// letter case where it is not found as written (sheets written on Windows).
std::string data_file_path(const std::string& sheet_dir, const std::string& name) {
    auto relative = [&](const std::string& n) { return n[0] == '/' ? n : sheet_dir + "/" + n; };
    std::string path = relative(name);
    if (regular_file(path)) return path;
    std::string slashed = name;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    path = relative(slashed);
    if (regular_file(path)) return path;
    std::string at = slashed[0] == '/' ? "" : sheet_dir;
    size_t from = 0;
    while (from < slashed.size()) {
        size_t cut = std::min(slashed.find('/', from), slashed.size());
        std::string part = slashed.substr(from, cut - from);
        from = cut + 1;
        if (part.empty()) continue;
        struct stat st;
        if (part == "." || part == ".." || stat((at + "/" + part).c_str(), &st) == 0) {
            at += "/" + part;
            continue;
        }
        std::string entry = caseless_entry(at.empty() ? "/" : at, part);
        if (entry.empty()) return "";
        at += "/" + entry;
    }
    return regular_file(at) ? at : "";
}

// Finds the sectors of a WAVE file: 16-bit stereo PCM at 44100 Hz, CD audio as
// it is. False for any other WAVE file.
bool wave_data(int fd, int64_t file_bytes, CueFile& f) {
    unsigned char head[12];
    if (pread(fd, head, 12, 0) != 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return false;
    bool format_ok = false;
    int64_t at = 12;
    while (at + 8 <= file_bytes) {
        unsigned char chunk[8];
        if (pread(fd, chunk, 8, at) != 8) return false;
        int64_t size = ByteView{chunk, sizeof chunk}.u32le(4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            unsigned char fmt[40] = {};
            if (size < 16 || pread(fd, fmt, static_cast<size_t>(std::min<int64_t>(size, 40)), at + 8) < 16) return false;
            // The format chunk's fields: tag, channels, rate, bits per sample.
            const ByteView v{fmt, sizeof fmt};
            uint32_t tag = v.u16le(0);
            if (tag == 0xFFFE && size >= 26) tag = v.u16le(24);   // WAVE_FORMAT_EXTENSIBLE: its sub-format
            format_ok = tag == 1 && v.u16le(2) == 2 && v.u32le(4) == 44100 && v.u16le(14) == 16;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!format_ok) return false;
            f.data_offset = at + 8;
            // A file cut short, or written while streaming, holds less than it says.
            f.data_bytes = std::min(size, file_bytes - f.data_offset);
            if (size == 0 || size == 0xFFFFFFFF) f.data_bytes = file_bytes - f.data_offset;
            return true;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

// A FLAC file of CD audio (16-bit stereo at 44100 Hz): its decoded bytes are
// the sectors, from its first sample on. False for any other FLAC file.
bool flac_data(int fd, CueFile& f) {
    SF_INFO info{};
    SNDFILE* sf = sf_open_fd(fd, SFM_READ, &info, 0);
    if (!sf) return false;
    sf_close(sf);
    if (info.format != (SF_FORMAT_FLAC | SF_FORMAT_PCM_16) || info.channels != 2 || info.samplerate != 44100)
        return false;
    f.type = CUE_FLAC;
    f.data_offset = 0;
    f.data_bytes = info.frames * 4;
    return true;
}

bool is_flac(int fd) {
    unsigned char magic[4];
    return pread(fd, magic, 4, 0) == 4 && std::memcmp(magic, "fLaC", 4) == 0;
}

bool open_data_file(const std::string& path, CueFileType type, CueFile& f) {
    f.path = path;
    f.type = type;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok && type == CUE_WAVE && is_flac(fd)) {
        ok = flac_data(fd, f);
    } else if (ok && type == CUE_WAVE) {
        ok = wave_data(fd, st.st_size, f);
    } else if (ok) {
        f.data_offset = 0;
        f.data_bytes = st.st_size;
    }
    close(fd);
    return ok;
}

// FILE "name" TYPE: the name may hold blanks, and quotes of its own between
// the outer ones.
bool parse_file_line(const std::string& rest, std::string& name, std::string& type) {
    std::string r = trim(rest);
    size_t blank = r.find_last_of(" \t");
    if (blank == std::string::npos) return false;
    type = r.substr(blank + 1);
    name = trim(r.substr(0, blank));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    return !name.empty();
}

// A track without an INDEX 01 begins at its INDEX 00 (sheets that mark each
// track with INDEX 00 alone); called once the track's lines are read.
void settle_start(SheetTrack& t) {
    if (t.index1_file >= 0 || t.index0_file < 0) return;
    t.index1_file = t.index0_file;
    t.index1_frame = t.index0_frame;
}

bool read_sheet_text(const std::string& path, std::string& text) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, n);
        if (text.size() > static_cast<size_t>(SHEET_LIMIT)) break;
    }
    bool ok = !std::ferror(f) && text.size() <= static_cast<size_t>(SHEET_LIMIT);
    std::fclose(f);
    return ok;
}

// Where a sheet's lines stand while it is read: the current FILE, the
// current TRACK, the file where the current track's last section began and
// the last index in the current file.
struct SheetReading {
    Sheet& sheet;
    std::string dir;        // the sheet's folder, where its data files are looked for
    int file = -1;
    int track = -1;
    int track_file = -1;
    int32_t last_frame = 0;
};

// The folder a sheet lies in: "/" or "." for one at the root or beside us.
std::string sheet_directory(const std::string& path) {
    std::string dir = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
    // One character assigned as such: GCC 12 at -O3 takes assigning the literal for an overlapping copy.
    if (dir.empty()) dir.assign(1, path[0] == '/' ? '/' : '.');
    return dir;
}

// FILE: a data file of CD audio, opened and measured; the current file from here on.
bool read_file_line(SheetReading& r, const std::string& rest) {
    std::string name, type_text;
    if (!parse_file_line(rest, name, type_text)) return false;
    CueFileType type;
    if (strcasecmp(type_text.c_str(), "BINARY") == 0)
        type = CUE_BINARY;
    else if (strcasecmp(type_text.c_str(), "MOTOROLA") == 0)
        type = CUE_MOTOROLA;
    else if (strcasecmp(type_text.c_str(), "WAVE") == 0)
        type = CUE_WAVE;
    else
        return false;   // MP3, AIFF and the rest: not CD audio as it is
    std::string host = data_file_path(r.dir, name);
    CueFile f;
    if (host.empty() || !open_data_file(host, type, f)) return false;
    r.sheet.files.push_back(f);
    r.sheet.sections.emplace_back();
    r.file = static_cast<int>(r.sheet.files.size()) - 1;
    r.last_frame = 0;
    return true;
}

// TRACK nn MODE: a new current track, the one before it settled.
bool read_track_line(SheetReading& r, const std::string& rest) {
    std::vector<SheetTrack>& tracks = r.sheet.tracks;
    size_t b = rest.find_first_of(" \t");
    int number;
    if (r.file < 0 || b == std::string::npos || !parse_number(rest.substr(0, b), 1, CD_MAX_TRACK, number))
        return false;
    // Track numbers follow one another, each track with its INDEX 01 (or 00).
    if (r.track >= 0) settle_start(tracks[r.track]);
    if (r.track >= 0 && (number != tracks[r.track].number + 1 || tracks[r.track].index1_file < 0)) return false;
    SheetTrack t;
    t.number = number;
    if (!track_mode(trim(rest.substr(b)), t.audio, t.sector_bytes)) return false;
    tracks.push_back(t);
    r.track = static_cast<int>(tracks.size()) - 1;
    r.track_file = -1;
    return true;
}

// INDEX nn mm:ss:ff: the current track's start (01) or its gap's (00) in the current file.
bool read_index_line(SheetReading& r, const std::string& rest) {
    size_t b = rest.find_first_of(" \t");
    int number = 0;
    int32_t frame = 0;
    if (r.track < 0 || b == std::string::npos || !parse_number(rest.substr(0, b), 0, 99, number) ||
        !parse_msf(trim(rest.substr(b)), frame))
        return false;
    SheetTrack& t = r.sheet.tracks[r.track];
    if (frame < r.last_frame || t.index1_file >= 0) {
        // Indexes run forward in a file; those after INDEX 01 (02 and on) mark nothing here.
        return !(frame < r.last_frame || number <= 1);
    }
    if (number > 1) return false;   // INDEX 02 before INDEX 01
    if (r.track_file != r.file) {
        r.sheet.sections[r.file].push_back({r.track, frame});
        r.track_file = r.file;
    }
    if (number == 1) {
        t.index1_file = r.file;
        t.index1_frame = frame;
    } else if (t.index0_file < 0) {
        t.index0_file = r.file;
        t.index0_frame = frame;
    }
    r.last_frame = frame;
    return true;
}

// PREGAP or POSTGAP mm:ss:ff of the current track.
bool read_gap_line(SheetReading& r, const std::string& word, const std::string& rest) {
    int32_t frames;
    if (r.track < 0 || !parse_msf(rest, frames)) return false;
    SheetTrack& t = r.sheet.tracks[r.track];
    (std::toupper(static_cast<unsigned char>(word[1])) == 'R' ? t.pregap : t.postgap) = frames;
    return true;
}

// One line of the sheet, by its first word; other words are let be.
bool read_sheet_line(SheetReading& r, const std::string& line) {
    size_t blank = line.find_first_of(" \t");
    std::string word = line.substr(0, blank);
    std::string rest = blank == std::string::npos ? "" : trim(line.substr(blank));
    if (strcasecmp(word.c_str(), "FILE") == 0) return read_file_line(r, rest);
    if (strcasecmp(word.c_str(), "TRACK") == 0) return read_track_line(r, rest);
    if (strcasecmp(word.c_str(), "INDEX") == 0) return read_index_line(r, rest);
    if (strcasecmp(word.c_str(), "PREGAP") == 0 || strcasecmp(word.c_str(), "POSTGAP") == 0)
        return read_gap_line(r, word, rest);
    return true;
}

bool parse_sheet(const std::string& path, Sheet& sheet) {
    std::string text;
    if (!read_sheet_text(path, text)) return false;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    SheetReading reading{sheet, sheet_directory(path)};
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find_first_of("\r\n", from);
        if (end == std::string::npos) end = text.size();
        std::string line = trim(text.substr(from, end - from));
        from = end + 1;
        if (!line.empty() && !read_sheet_line(reading, line)) return false;
    }
    if (sheet.tracks.empty()) return false;
    settle_start(sheet.tracks.back());
    return sheet.tracks.back().index1_file >= 0;
}

}  // namespace

bool cue_sheet_read(const std::string& path, CueDisc& disc) {
    disc = CueDisc{};
    Sheet sheet;
    if (!parse_sheet(path, sheet)) return false;

    std::vector<bool> started(sheet.tracks.size(), false);
    std::vector<int32_t> start(sheet.tracks.size(), -1);
    int32_t lsn = 0;
    int previous = -1;   // the track of the last section laid out
    auto silence = [&](int32_t frames) {
        if (frames > 0) disc.spans.push_back({lsn, frames, -1, 0, CD_SECTOR_BYTES});
        lsn += frames;
    };
    for (size_t f = 0; f < sheet.files.size(); ++f) {
        std::vector<Section> sections = sheet.sections[f];
        // Bytes before the file's first index belong to the track before it (a
        // file holding the end of a track), or, on the first file, to the first track.
        if (sections.empty() || sections.front().frame > 0) {
            int owner = previous >= 0 ? previous : (sections.empty() ? -1 : sections.front().track);
            if (owner < 0) continue;   // a file no track uses
            sections.insert(sections.begin(), Section{owner, 0});
        }
        const CueFile& file = sheet.files[f];
        int64_t byte = 0;
        for (size_t k = 0; k < sections.size(); ++k) {
            const Section& s = sections[k];
            const SheetTrack& t = sheet.tracks[static_cast<size_t>(s.track)];
            int64_t available = std::max<int64_t>(0, file.data_bytes - byte);
            int64_t frames = (available + t.sector_bytes - 1) / t.sector_bytes;
            if (k + 1 < sections.size()) frames = std::min<int64_t>(frames, sections[k + 1].frame - s.frame);
            if (s.track != previous) {
                if (previous >= 0) silence(sheet.tracks[static_cast<size_t>(previous)].postgap);
                if (!started[static_cast<size_t>(s.track)]) silence(t.pregap);
                started[static_cast<size_t>(s.track)] = true;
            }
            if (t.index1_file == static_cast<int>(f) && t.index1_frame >= s.frame &&
                (k + 1 == sections.size() || t.index1_frame < sections[k + 1].frame))
                start[static_cast<size_t>(s.track)] = lsn + static_cast<int32_t>(std::min<int64_t>(t.index1_frame - s.frame, frames));
            if (frames > 0) disc.spans.push_back({lsn, static_cast<int32_t>(frames), static_cast<int>(f), byte, t.sector_bytes});
            lsn += static_cast<int32_t>(frames);
            if (k + 1 < sections.size()) byte += int64_t{sections[k + 1].frame - s.frame} * t.sector_bytes;
            previous = s.track;
        }
    }
    if (previous >= 0) silence(sheet.tracks[static_cast<size_t>(previous)].postgap);

    disc.files = sheet.files;
    CdToc& toc = disc.toc;
    toc.first = sheet.tracks.front().number;
    toc.last = sheet.tracks.back().number;
    toc.lead_out = lsn;
    for (size_t i = 0; i < sheet.tracks.size(); ++i) {
        if (start[i] < 0) return false;
        toc.track[sheet.tracks[i].number].start = start[i];
        toc.track[sheet.tracks[i].number].audio = sheet.tracks[i].audio;
    }
    return true;
}

namespace {

// A FLAC data file being decoded: the sample frame the next read gives.
struct FlacSource {
    SNDFILE* sf = nullptr;
    int64_t next = -1;
};

class CueReader final : public CdSectorReader {
public:
    CueReader(CueDisc disc, std::vector<int> fds) : disc_(std::move(disc)), fds_(std::move(fds)), flacs_(fds_.size()) {}
    ~CueReader() override {
        for (FlacSource& f : flacs_)
            if (f.sf) sf_close(f.sf);
        for (int fd : fds_)
            if (fd >= 0) close(fd);
    }
    CueReader(const CueReader&) = delete;
    CueReader& operator=(const CueReader&) = delete;

    bool read(int32_t lsn, int count, uint8_t* out) override {
        for (int i = 0; i < count; ++i)
            if (!read_sector(lsn + i, out + static_cast<size_t>(i) * CD_SECTOR_BYTES)) return false;
        return true;
    }

private:
    // A sector of which the file holds nothing (cut since the sheet was read) is
    // a read error; the part of a last sector the file lacks is silence.
    bool read_sector(int32_t lsn, uint8_t* out) {
        auto it = std::upper_bound(disc_.spans.begin(), disc_.spans.end(), lsn,
                                   [](int32_t l, const CueSpan& s) { return l < s.lsn; });
        if (it == disc_.spans.begin()) return false;
        const CueSpan& s = *--it;
        if (lsn >= s.lsn + s.sectors) return false;
        std::memset(out, 0, CD_SECTOR_BYTES);
        if (s.file < 0) return true;
        const CueFile& f = disc_.files[static_cast<size_t>(s.file)];
        size_t want = static_cast<size_t>(std::min(s.sector_bytes, CD_SECTOR_BYTES));
        int64_t at = f.data_offset + s.byte_offset + int64_t{lsn - s.lsn} * s.sector_bytes;
        int64_t left = f.data_offset + f.data_bytes - at;
        if (left <= 0) return false;
        want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want), left));
        if (f.type == CUE_FLAC) return read_flac(static_cast<size_t>(s.file), at, want, out);
        ssize_t got = pread(fds_[static_cast<size_t>(s.file)], out, want, at);
        if (got <= 0) return false;
        if (f.type == CUE_MOTOROLA)
            for (ssize_t b = 0; b + 1 < got; b += 2) std::swap(out[b], out[b + 1]);
        return true;
    }

    // `bytes` of a FLAC file's decoded sectors from byte `at` (a whole sample
    // frame), as little-endian 16-bit samples. Reading on from the last read
    // needs no seek.
    bool read_flac(size_t file, int64_t at, size_t bytes, uint8_t* out) {
        FlacSource& src = flacs_[file];
        if (!src.sf) {
            SF_INFO info{};
            src.sf = sf_open_fd(fds_[file], SFM_READ, &info, 0);
            if (!src.sf) return false;
            src.next = 0;
        }
        const int64_t frame = at / 4;
        if (frame != src.next && sf_seek(src.sf, frame, SEEK_SET) != frame) {
            src.next = -1;
            return false;
        }
        int16_t pcm[CD_SECTOR_BYTES / 2];
        const sf_count_t got = sf_readf_short(src.sf, pcm, static_cast<sf_count_t>(bytes / 4));
        src.next = got > 0 ? frame + got : -1;
        if (got <= 0) return false;
        for (sf_count_t i = 0; i < 2 * got; ++i) {
            out[2 * i] = static_cast<uint8_t>(pcm[i] & 0xFF);
            out[2 * i + 1] = static_cast<uint8_t>((pcm[i] >> 8) & 0xFF);
        }
        return true;
    }

    CueDisc disc_;
    std::vector<int> fds_;
    std::vector<FlacSource> flacs_;   // per file; open for FLAC files once read
};

// The sheet is read once, at the first request: an image's disc never
// changes. Each reader opens the data files again, so each has its own.
class CueDrive final : public CdDrive {
public:
    CueDrive(std::string path, bool usable) : path_(std::move(path)), usable_(usable) {}

    bool read_toc(CdToc& toc) override {
        const CueDisc* disc = sheet();
        if (!disc) return false;
        toc = disc->toc;
        return true;
    }
    std::unique_ptr<CdSectorReader> open_reader() override {
        const CueDisc* disc = sheet();
        if (!disc) return nullptr;
        std::vector<int> fds;
        for (const CueFile& f : disc->files) {
            fds.push_back(open(f.path.c_str(), O_RDONLY | O_CLOEXEC));
            if (fds.back() < 0) {
                for (int fd : fds)
                    if (fd >= 0) close(fd);
                return nullptr;
            }
        }
        return std::make_unique<CueReader>(*disc, std::move(fds));
    }
    int media_changed() override { return 1; }   // an image's disc never changes
    bool eject() override { return true; }
    bool close_tray() override { return true; }

private:
    // The disc the sheet describes, or nullptr when it cannot be played. The
    // reader thread asks for it too, hence the lock.
    const CueDisc* sheet() {
        std::lock_guard<std::mutex> lock(lock_);
        if (!read_) {
            read_ = true;
            readable_ = usable_ && cue_sheet_read(path_, disc_);
        }
        return readable_ ? &disc_ : nullptr;
    }

    std::string path_;
    bool usable_;
    std::mutex lock_;
    bool read_ = false;
    bool readable_ = false;
    CueDisc disc_;
};

}  // namespace

std::shared_ptr<CdDrive> cue_sheet_drive(const std::string& path, bool usable) {
    return std::make_shared<CueDrive>(path, usable);
}
