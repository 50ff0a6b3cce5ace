// Optional extension of the loader contract: export options, stopping a long
// load or export, and telling the user what a file lost on loading.
//
// The contract of MvPlugin.h is unchanged by this header: no class gains a
// slot and MvServices keeps its 48 entries. A loader library that wants the
// extension exports one more function with C linkage beside PluginEntry:
//
//   MV_EXPORT bool PluginSetOptions(const char* options, const MvLoaderHostCalls* host) { ... }
//
// The host looks the name up when it loads the library. A library without it
// is an ordinary loader: it gets no options, cannot be stopped early, and
// reports what it must through ShowStatus (entry 47) as before.
//
// ----------------------------------------------------------------------------
// When the host calls it
// ----------------------------------------------------------------------------
// * Once right after PluginEntry, with options "" and the host's table of
//   calls (or null when the host has none). The table lives as long as the
//   host, so the library may keep the pointer for the rest of its life.
// * Before every SaveImage, with the options chosen for that export and the
//   same table. The options hold for that one SaveImage; a SaveImage with no
//   options set before it writes the format's defaults.
// Like every other plug-in call it runs on the host's user-interface thread
// and never overlaps another call into the library.
//
// ----------------------------------------------------------------------------
// The options text
// ----------------------------------------------------------------------------
// ASCII "key=value" pairs separated by line breaks ("\n"), no spaces. Keys a
// loader does not know are ignored, so hosts and loaders may grow apart; a
// known key with a value out of range makes the call return false and leaves
// the defaults in force. Our loaders know:
//
//   key          value                   format   default   meaning
//   quality      1..100                  JPEG     92        JPEG quality
//   subsampling  444 | 420               JPEG     444       chroma resolution: full, or halved both ways
//   lossless     yes | no                WebP     no        lossless bitstream instead of lossy
//   quality      1..100                  WebP     90        quality of the lossy bitstream
//   compression  fast | normal | best    PNG      normal    effort spent on a smaller file
//   compression  none | lzw | deflate    TIFF     none      strip compression
//
// ----------------------------------------------------------------------------
// The host's calls
// ----------------------------------------------------------------------------
// Plain functions the loader may call from within LoadImage and SaveImage.
// Either pointer may be null (the host offers nothing there).
#pragma once

#include "MvPlugin.h"

struct MvLoaderHostCalls {
  /// Nonzero once the user asked to stop the LoadImage or SaveImage now
  /// running (Escape in the program, Ctrl+C in the command-line tool). A loader
  /// asks between bands of rows, typically right after reporting progress
  /// (entries 43-46, during which the host reads the keyboard). When it is
  /// stopped, SaveImage fails the ordinary way: it returns false and leaves
  /// neither a partial file nor a temporary one, and an existing target file
  /// stays as it was. LoadImage returns false and leaves the node empty. The
  /// host tells cancel from failure by its own flag. Safe to call from any
  /// thread.
  int (*IsCancelled)();
  /// Tells the user that the file just loaded lost information on the way
  /// into the node (samples reduced to 8 bits, transparency laid over white,
  /// damaged data repaired). `text` is one complete UTF-8 sentence naming the
  /// file ("Файл photo.png: 16 бит на канал сведены к 8"); UTF-8 rather than
  /// CP1251 because a file name may hold any character. The loading still
  /// succeeds. User-interface thread only.
  void (*ReportLoss)(const char* text);
};

/// The optional export. Returns false when a known key had a bad value (the
/// defaults then hold); true otherwise.
extern "C" bool PluginSetOptions(const char* options, const MvLoaderHostCalls* host);

/// The type of PluginSetOptions, for the host's symbol lookup.
using MvSetOptionsFn = bool (*)(const char* options, const MvLoaderHostCalls* host);
