// SPDX-License-Identifier: MIT
#include "mp3/mpeg_decoder.h"

#include <allegro.h>
#include <fcntl.h>
#include <mpg123.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Allegro's own file reading copies byte by byte; the packfile calls go
// through this table instead, which reads and seeks with the system's calls.
struct FdFile {
    // Owned by this struct; fd_fclose closes it and frees the struct with it.
    int fd;
    // Set when a read gets zero bytes, so after an attempt to go past the last byte, not on
    // reading that byte.
    bool eof = false;
    bool error = false;
};

int fd_fclose(void* u) {
    auto* f = static_cast<FdFile*>(u);
    int r = ::close(f->fd);
    delete f;
    return r;
}

// One read call may give fewer bytes than asked, so this loops until n are in. A short count means
// the end or an error, and the two flags tell which.
long fd_fread(void* p, long n, void* u) {
    auto* f = static_cast<FdFile*>(u);
    long done = 0;
    while (done < n) {
        ssize_t got = ::read(f->fd, static_cast<char*>(p) + done, static_cast<size_t>(n - done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            f->error = true;
            break;
        }
        if (got == 0) {
            f->eof = true;
            break;
        }
        done += got;
    }
    return done;
}

// The byte is kept unsigned so that 0xFF comes back as 255 and is not taken for EOF.
int fd_getc(void* u) {
    unsigned char c;
    return fd_fread(&c, 1, u) == 1 ? c : EOF;
}

int fd_ungetc(int, void*) { return EOF; }
int fd_putc(int, void*) { return EOF; }
long fd_fwrite(const void*, long, void*) { return 0; }

// The offset counts from the current position, as pack_fseek gives it. A seek beyond the end of a
// plain file succeeds; the next read then meets the end.
int fd_fseek(void* u, int offset) {
    auto* f = static_cast<FdFile*>(u);
    return ::lseek(f->fd, offset, SEEK_CUR) < 0 ? -1 : 0;
}

int fd_feof(void* u) { return static_cast<FdFile*>(u)->eof; }
int fd_ferror(void* u) { return static_cast<FdFile*>(u)->error; }

PACKFILE_VTABLE fd_vtable = {fd_fclose, fd_getc, fd_ungetc, fd_fread, fd_putc, fd_fwrite, fd_fseek, fd_feof, fd_ferror};

// Opened for reading ("rb"); only plain files are songs.
PACKFILE* open_song_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    // The check is made on the open descriptor, so it holds for the very file that will be read. A
    // directory also opens read-only and is turned away here.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    auto* f = new FdFile{fd};
    PACKFILE* pf = pack_fopen_vtable(&fd_vtable, f);
    // Without a packfile nothing else would free f or close its descriptor.
    if (!pf) fd_fclose(f);
    return pf;
}

// Three rates for each of MPEG-1, MPEG-2 and MPEG-2.5, each group half of the one before.
constexpr long STANDARD_RATES[] = {44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000};

}  // namespace

MpegDecoder::~MpegDecoder() {
    close();
    if (mh_) mpg123_delete(mh_);
}

bool MpegDecoder::prepare() {
    if (mh_) return true;
    mpg123_init();
    mh_ = mpg123_new(nullptr, nullptr);
    if (!mh_) return false;
    // Whole frames are fed one at a time: no read-ahead, no gapless trimming
    // (the song decoder trims by the frames it counts, seeks and all), no
    // resampling, and no printing.
    long flags = MPG123_QUIET | MPG123_NO_READAHEAD | MPG123_SKIP_ID3V2;
    // MPG123_FLAGS replaces the whole set, so the library's default gapless flag goes by being
    // left out.
    return mpg123_param(mh_, MPG123_FLAGS, flags, 0) == MPG123_OK;
}

bool MpegDecoder::open(const std::string& path) {
    close();
    path_ = path;
    first_frame_ = true;
    counted_frames_ = 0;
    frame_offsets_.clear();
    // A delay of 0 is valid, so -1 stands for no encoder tag; encoder_gap tests for it.
    encoder_delay_ = -1;
    encoder_padding_ = 0;
    return reopen();
}

// Unlike open, this keeps the frame offsets and what the first frame told, so seek_to_frame can
// still use them.
bool MpegDecoder::reopen() {
    if (file_) pack_fclose(file_);
    file_ = nullptr;
    has_header_ = false;
    header_frame_ = 0;
    file_ = open_song_file(path_);
    in_.attach(file_);
    if (!file_) return false;
    return true;
}

void MpegDecoder::close() {
    if (file_) pack_fclose(file_);
    file_ = nullptr;
    in_.attach(nullptr);
    has_header_ = false;
    if (mh_) mpg123_close(mh_);
}

bool MpegDecoder::reset(bool stereo) {
    // decode_frame divides the library's bytes by this, so it must agree with the format set
    // below.
    channels_ = stereo ? 2 : 1;
    mpg123_close(mh_);
    // Every rate is allowed so that nothing is resampled; the channel count is
    // fixed, and the library mixes or copies channels to give it.
    mpg123_format_none(mh_);
    for (long rate : STANDARD_RATES)
        mpg123_format(mh_, rate, stereo ? MPG123_STEREO : MPG123_MONO, MPG123_ENC_SIGNED_16);
    return mpg123_open_feed(mh_) == MPG123_OK;
}

bool MpegDecoder::skip_id3v2(int32_t& length) {
    unsigned char tag[10];
    if (in_.read(tag, 3) != 3 || std::memcmp(tag, "ID3", 3) != 0) return false;
    if (in_.read(tag + 3, 7) != 7) {
        length = 10;
        return true;   // the header read that follows meets the end of the file
    }
    // Four synchsafe size bytes, 7 bits each, first byte highest.
    int32_t size = ((tag[6] & 0x7F) << 21) | ((tag[7] & 0x7F) << 14) | ((tag[8] & 0x7F) << 7) | (tag[9] & 0x7F);
    // Size bytes 0, 0, 2, 1 give 2 * 128 + 1 = 257, and so a length of 267.
    in_.skip(size);
    length = size + 10;
    return true;
}

HeaderStatus MpegDecoder::read_header() {
    has_header_ = false;
    crc_read_ = false;
    HeaderStatus s = read_frame_header(in_, header_);
    has_header_ = s == HeaderStatus::ok;
    if (has_header_) {
        // An offset is added only for a frame not met before. With 10 found and a seek to frame 3,
        // the headers of 3 to 9 are read again without being added. The offset stands behind the
        // four header bytes, hence the 4 taken off.
        if (header_frame_ == frames_found()) frame_offsets_.push_back(in_.offset() - 4);
        ++header_frame_;
    }
    return s;
}

bool MpegDecoder::seek_to_frame(int32_t frames, HeaderStatus& status) {
    status = HeaderStatus::ok;
    if (frames < 0 || frames >= frames_found()) return false;
    const int64_t at = frame_offsets_[static_cast<size_t>(frames)];
    if (!reopen()) return false;
    in_.skip(static_cast<long>(at));
    // Set before the header is read, so that read_header sees a known frame and adds no second
    // offset.
    header_frame_ = frames;
    status = read_header();
    return true;
}

void MpegDecoder::read_crc() {
    if (!has_header_ || header_.protection_bit != 0 || crc_read_) return;
    crc_read_ = true;
    long got = in_.read(frame_ + 4, 2);
    // A CRC cut short by the end of the file is filled with zeros, leaving no bytes of an earlier
    // frame.
    if (got < 2) std::memset(frame_ + 4 + (got > 0 ? got : 0), 0, 2 - (got > 0 ? got : 0));
}

int MpegDecoder::decode_frame(PcmHook hook, void* context) {
    if (!has_header_) return 1;
    // The header is used up whatever the outcome; read_header must run before the next frame.
    has_header_ = false;
    const int size = header_frame_bytes(header_);
    const int crc = header_.protection_bit == 0 ? 2 : 0;
    if (crc && !crc_read_) {
        // read_crc does nothing without a held header, so the flag is raised again just for this
        // call.
        has_header_ = true;
        read_crc();
        has_header_ = false;
    }
    frame_[0] = static_cast<unsigned char>(header_.raw >> 24);
    frame_[1] = static_cast<unsigned char>(header_.raw >> 16);
    frame_[2] = static_cast<unsigned char>(header_.raw >> 8);
    frame_[3] = static_cast<unsigned char>(header_.raw);
    const int head = 4 + crc;
    long body = in_.read(frame_ + head, size - head);
    if (body < size - head) {
        // A frame cut by the end of the file is not decoded; a read error rejects it.
        return in_.short_read_status() == HeaderStatus::end_of_file ? 0 : 1;
    }
    if (first_frame_) {
        first_frame_ = false;
        counted_frames_ = header_counted_frames(header_, frame_, size);
        if (!header_encoder_gap(header_, frame_, size, encoder_delay_, encoder_padding_)) encoder_delay_ = -1;
    }
    if (mpg123_feed(mh_, frame_, static_cast<size_t>(size)) != MPG123_OK) return 1;
    for (;;) {
        off_t num = 0;
        unsigned char* audio = nullptr;
        size_t bytes = 0;
        int r = mpg123_decode_frame(mh_, &num, &audio, &bytes);
        // A format notice brings no audio; the frame's samples come with a later call.
        if (r == MPG123_NEW_FORMAT) continue;
        if (r == MPG123_NEED_MORE || r == MPG123_DONE) return 0;
        if (r != MPG123_OK) return 1;
        const int16_t* pcm = reinterpret_cast<const int16_t*>(audio);
        // For stereo, 4608 bytes are 1152 sample frames, handed on as two blocks of 576.
        int frames = static_cast<int>(bytes / (2 * channels_));
        while (frames > 0) {
            int n = frames < PCM_BLOCK_FRAMES ? frames : PCM_BLOCK_FRAMES;
            hook(context, pcm, n);
            pcm += n * channels_;
            frames -= n;
        }
    }
}

int32_t MpegDecoder::skip_frames(int32_t count, HeaderStatus& last) {
    last = HeaderStatus::ok;
    int32_t passed = 0;
    while (passed < count && has_header_) {
        // The bytes already read: the header, and the CRC if read_crc took it. A 417-byte frame
        // then leaves 413 or 411 to skip.
        int already = (header_.protection_bit == 0 && crc_read_) ? 6 : 4;
        in_.skip(header_frame_bytes(header_) - already);
        ++passed;
        last = read_header();
    }
    return passed;
}
