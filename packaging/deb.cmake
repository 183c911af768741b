# The Debian package: cmake --build build --target package gives build/vinylox_<version>_<arch>.deb.
# Its dependencies come from the binary (dpkg-shlibdeps); the binary is stripped.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vinylox)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Vinylox developers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keyboard-driven music jukebox for the text terminal")
set(CPACK_PACKAGE_DESCRIPTION
    "Vinylox scans a folder tree for MPEG audio files and tracker modules (MOD,
S3M, XM), or takes songs and .m3u playlists from its command line, and plays
them at random, in order, by number or by a text search, one key per command.
It also plays audio CD tracks from drives and disc images.
An MP3 is handled like a record on a turntable: pitch, hand push and
hold-back, platter stop and start, backspin, backwards play, time stretch,
nudges, seeks and bookmarks. Ten sample pads fire over anything.")
# The .invalid domain marks that no address is set up for the maintainer yet.
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vinylox developers <dev@vinylox.invalid>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded by the program only when it is needed, so not seen by dpkg-shlibdeps:
# libcdio for CD-ROM drives and disc images, libxmp for modules, libsndfile
# for FLAC, Ogg Vorbis, Opus and WAV songs, and the session bus library for
# the media keys (the program plays without it).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcdio19 (>= 2.1.0), libxmp4 (>= 4.5.0), libsndfile1 (>= 1.0.31)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsystemd0 (>= 241)")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
