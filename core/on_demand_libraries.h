#pragma once

// Libraries loaded on first use.
//
// OpenCV, Tesseract, libheif, FFmpeg, giflib, PulseAudio, PipeWire, AT-SPI, libcrypto, libargon2,
// libqrencode and Qt Network are not loaded at launch:
// the program links generated entry points (cmake/on_demand_stubs.py) in
// their place, and a group's libraries load with the first use. A partial
// upgrade can leave one of them missing, damaged or of another version; the
// feature then says so and the rest of the program goes on.
//
// The contract for every caller: ask the group before the first call into
// its libraries, and where the answer is a failure, show the feature's own
// sentence and skip the work:
//
//     if (const auto failure = OnDemand::vision()) {
//         show(LocalizedFailure::joined(lead, L10n::libraryFailure(*failure)));
//         return;
//     }
//
// Asking is thread-safe and cheap once answered; the answer holds for the
// whole run. A call made without asking, into a group that did not load,
// throws OnDemandLibraryUnavailable from the entry point (never ends the
// process), and so does a function the loaded library lacks.
//
// The real dependencies of a group are the DT_NEEDED entries of its module,
// lib/tessaron/libtessaron-<group>.so beside bin/ (what ldd and the packaging
// tools read); asking loads that module.

#include "core/error.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaron {

// Why one library of a group could not be loaded.
struct LibraryLoadFailure {
    enum class Reason {
        missing,    // not found
        damaged,    // found, but not a library the loader can read
        mismatched, // of another version than its neighbours or the program need
        unreadable, // no permission to read it
    };
    std::string library; // the file name, e.g. "libavformat.so.59"
    Reason reason = Reason::damaged;
    std::string detail; // the loader's own words, for the log

    bool operator==(const LibraryLoadFailure &) const = default;
};

// From the loader's message about a failed load (dlerror). `expected` names
// the library meant where the message names none.
LibraryLoadFailure libraryLoadFailure(std::string_view message, std::string_view expected);

// Looks at the files the loader would map for `sonames` and for every
// library they need that is not loaded yet, before the loader maps them: a
// file cut short (an interrupted upgrade) would make the loader fault on its
// missing pages instead of failing. The first such file, or one that cannot
// be read, is the failure. Searches as the loader does: LD_LIBRARY_PATH, the
// folders of ld.so.conf, the default ones.
std::optional<LibraryLoadFailure> checkLibraryFiles(const std::vector<std::string> &sonames);

// Thrown by an entry point whose library could not be loaded, and by any
// feature that passes a failure on as an error; its sentence is
// L10n::libraryFailure() (domain "library", the reason as the code).
class OnDemandLibraryUnavailable : public Error {
  public:
    explicit OnDemandLibraryUnavailable(LibraryLoadFailure failure)
        : Error(QStringLiteral("library"), int(failure.reason),
                QString::fromStdString(failure.library + ": " + failure.detail)),
          failure_(std::move(failure)) {}
    const LibraryLoadFailure &failure() const { return failure_; }

  private:
    LibraryLoadFailure failure_;
};

// The groups: nothing when their libraries are loaded (loading them now if
// needed), else the library that failed. Each is defined by the group's
// generated entry points, so only a target that links the group can ask it.
namespace OnDemand {
std::optional<LibraryLoadFailure> vision();        // OpenCV core and imgproc: capture's and the board's image analysis
std::optional<LibraryLoadFailure> text();          // Tesseract and Leptonica: text recognition
std::optional<LibraryLoadFailure> heif();          // libheif: HEIC pictures
std::optional<LibraryLoadFailure> media();         // FFmpeg and giflib: recording, the video editor and its exports
std::optional<LibraryLoadFailure> pipewire();      // PipeWire: screen casts in a Wayland session
std::optional<LibraryLoadFailure> sound();         // PulseAudio: a recording's sound
std::optional<LibraryLoadFailure> accessibility(); // AT-SPI and GObject: the selection assistant's reads
std::optional<LibraryLoadFailure> crypto();        // libcrypto and libargon2: the vault, the knowledge archive's names
std::optional<LibraryLoadFailure> qrcode();        // libqrencode: a local share's QR code
// Qt Network: the AI providers, web cards, answers' pictures, usage statistics
// and a share's check. Connect to its signals by name
// (core/on_demand_libraries_signals.h).
std::optional<LibraryLoadFailure> network();
} // namespace OnDemand

} // namespace tessaron
