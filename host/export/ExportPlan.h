// How an export is decided, in one place for the program and marvolen-cli:
// which saving loader a typed file name picks, the name the file finally gets,
// and the options each format takes (as the "key=value" text of the loaders'
// optional PluginSetOptions, see MvLoaderOptions.h).
//
// The rule for the name: the extension typed picks the format, whatever type
// the dialog had chosen (letter case ignored; .jpg and .jpeg, .tif and .tiff
// name the same format). A name without an extension gets the chosen type's
// extension appended. A name whose extension no saving loader writes is kept
// whole and the chosen type's extension appended ("notes.txt" -> "notes.txt.png").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mv {
class TPluginManager;
}

namespace mv::exporting {

/// The image formats whose options the host knows.
enum class ImageType { Other, Png, Jpeg, Bmp, Tiff, WebP };

/// The type an extension (without the dot, any case) names.
ImageType TypeOfExtension(std::string_view extension);

/// A loader that can save, with the extensions of its file mask, lower case,
/// without "*." ("*.jpg;*.jpeg" -> {"jpg", "jpeg"}), in mask order.
struct Saver {
  int Loader = -1;
  std::vector<std::string> Extensions;
};

/// The saving loaders of the registry, in registry order.
std::vector<Saver> SaversOf(TPluginManager& registry);

/// The extensions of a file-dialog mask (UTF-8), as in Saver.
std::vector<std::string> MaskExtensions(std::string_view mask);

/// The loader that writes files with this extension (any case; a type's other
/// spelling counts), or nullopt.
std::optional<int> SaverForExtension(std::string_view extension, const std::vector<Saver>& savers);

/// The extension of the last component of `name`, without the dot; empty when
/// there is none (".profile" and "name." have none).
std::string ExtensionOf(std::string_view name);

struct ExportTarget {
  int Loader = -1;       ///< the loader to call; -1 when nothing can write the file
  std::string FileName;  ///< the name to write to
};

/// The rule above: `typed` is the name from the dialog or the command line,
/// `chosenLoader` the loader of the type chosen in the dialog (-1 for none:
/// then a name without a known extension gives Loader -1).
ExportTarget PlanExport(const std::string& typed, int chosenLoader, const std::vector<Saver>& savers);

/// The type a loader writes, told by the extensions of its mask.
ImageType TypeOfSaver(const Saver& saver);

// ---- options -----------------------------------------------------------------

enum class PngCompression { Fast, Normal, Best };
enum class TiffCompression { None, Lzw, Deflate };

/// Every format's options at once: each format reads its own fields, so one
/// value kept for the session remembers the last choice of every format.
struct ExportOptions {
  int JpegQuality = 92;       ///< 1..100
  bool JpegSubsample = false;  ///< 4:2:0 instead of 4:4:4
  bool WebpLossless = false;
  int WebpQuality = 90;  ///< 1..100, lossy only
  PngCompression Png = PngCompression::Normal;
  TiffCompression Tiff = TiffCompression::None;
  bool operator==(const ExportOptions&) const = default;
};

/// The format has options to choose (a dialog is worth showing).
bool HasOptions(ImageType type);

/// The options of `type` as the loaders' "key=value" text; "" for a type
/// without options.
std::string OptionText(ImageType type, const ExportOptions& options);

/// What the command line asked for (--quality, --lossless, --compression).
struct OptionChoices {
  std::optional<int> Quality;
  bool Lossless = false;
  std::optional<std::string> Compression;  ///< as given, any case
};

/// Applies `choices` to `options` for a file of `type`. A choice that means
/// nothing for the format (a quality for PNG) is left out; a value the format
/// cannot take (--compression lzw for PNG, --quality with --lossless for
/// WebP) gives false and `error` in English, naming the option.
bool ApplyChoices(ImageType type, const OptionChoices& choices, ExportOptions& options, std::string& error);

/// Checks the values alone, before any file is known: quality 1..100 and a
/// compression name some format takes. false with `error`.
bool CheckChoices(const OptionChoices& choices, std::string& error);

}  // namespace mv::exporting
