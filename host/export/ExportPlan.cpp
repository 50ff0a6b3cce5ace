/*
 * Decides how an export is written. The saving loaders are gathered from the plug-in registry with
 * their mask extensions, and a typed file name is matched against them to pick a loader and the
 * final name. The chosen format's options become the loaders' "key=value" text. Command-line
 * choices are first checked alone by CheckChoices, then applied to a session-wide ExportOptions by
 * ApplyChoices once the file's type is known.
 */
#include "ExportPlan.h"

#include <algorithm>
#include <charconv>

#include "MvText.h"
#include "PluginManager.h"

namespace mv::exporting {

namespace {

// Only ASCII A–Z are lowered. UTF-8 multibyte bytes are above 127 and pass unchanged.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Returns the first saver with this loader index, or nullptr when that loader cannot save or the
// index is -1.
const Saver* SaverOfLoader(int loader, const std::vector<Saver>& savers) {
  for (const Saver& s : savers)
    if (s.Loader == loader) return &s;
  return nullptr;
}

}  // namespace

ImageType TypeOfExtension(std::string_view extension) {
  const std::string e = Lower(extension);
  if (e == "png") return ImageType::Png;
  if (e == "jpg" || e == "jpeg") return ImageType::Jpeg;
  if (e == "bmp") return ImageType::Bmp;
  if (e == "tif" || e == "tiff") return ImageType::Tiff;
  if (e == "webp") return ImageType::WebP;
  return ImageType::Other;
}

std::vector<std::string> MaskExtensions(std::string_view mask) {
  std::vector<std::string> out;
  while (!mask.empty()) {
    // For example, "*.jpg; *.jpeg;*" splits into "*.jpg", " *.jpeg" and "*". After trimming, the
    // first two give "jpg" and "jpeg" and the last is skipped. When no semicolon is left, the rest
    // is the last item and the mask becomes empty, which ends the loop.
    const auto semicolon = mask.find(';');
    std::string_view item = mask.substr(0, semicolon);
    mask = semicolon == std::string_view::npos ? std::string_view() : mask.substr(semicolon + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    // Only plain "*.ext" patterns name an extension; "*" or "*.*" name none.
    if (item.size() < 3 || item.substr(0, 2) != "*.") continue;
    const std::string_view ext = item.substr(2);
    // A pattern with a wildcard after "*." (such as "*.tif*") names no single extension and is
    // skipped.
    if (ext.find_first_of("*?[") != std::string_view::npos) continue;
    out.push_back(Lower(ext));
  }
  return out;
}

std::vector<Saver> SaversOf(TPluginManager& registry) {
  std::vector<Saver> out;
  for (int i = 0; i < registry.GetLoaderCount(); ++i) {
    try {
      MvLoader* loader = registry.GetLoader(i);
      if (!loader || !loader->CanSave()) continue;
      // The mask is converted from CP1251 to UTF-8 before parsing, and the saver keeps the
      // registry index i as its Loader.
      out.push_back(Saver{i, MaskExtensions(Cp1251ToUtf8(loader->GetFileMask()))});
    } catch (...) {
      // A loader that throws while answering is left out of the export.
    }
  }
  return out;
}

std::optional<int> SaverForExtension(std::string_view extension, const std::vector<Saver>& savers) {
  if (extension.empty()) return std::nullopt;
  const std::string e = Lower(extension);
  // An exact extension match is tried first, in registry order, so a loader listing the typed
  // extension beats one that only writes the same type.
  for (const Saver& s : savers)
    if (std::find(s.Extensions.begin(), s.Extensions.end(), e) != s.Extensions.end()) return s.Loader;
  // The other spelling of the same format (".jpeg" for a loader whose mask says "*.jpg").
  const ImageType type = TypeOfExtension(e);
  if (type == ImageType::Other) return std::nullopt;
  // For example, "JPEG" lowers to "jpeg". If no mask lists it, the first saver with any Jpeg-type
  // extension, such as "jpg", is returned.
  for (const Saver& s : savers)
    for (const std::string& own : s.Extensions)
      if (TypeOfExtension(own) == type) return s.Loader;
  return std::nullopt;
}

std::string ExtensionOf(std::string_view name) {
  // Only '/' separates components, so "dir.v2/file" gives an empty extension.
  const auto slash = name.rfind('/');
  const std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const auto dot = file.rfind('.');
  // No dot, a name that only starts with one (".profile"), or a final dot: no extension.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == file.size()) return std::string();
  return std::string(file.substr(dot + 1));
}

ExportTarget PlanExport(const std::string& typed, int chosenLoader, const std::vector<Saver>& savers) {
  const std::string extension = ExtensionOf(typed);
  // A known extension decides alone: "photo.JPG" with PNG chosen goes to the JPEG saver, and the
  // name is kept exactly as typed.
  if (!extension.empty())
    if (std::optional<int> loader = SaverForExtension(extension, savers)) return ExportTarget{*loader, typed};

  const Saver* chosen = SaverOfLoader(chosenLoader, savers);
  // Loader is -1 and the name is returned untouched when the chosen loader cannot save, the name
  // is empty, or it names a directory ("out/").
  if (!chosen || typed.empty() || typed.back() == '/') return ExportTarget{-1, typed};
  if (chosen->Extensions.empty()) return ExportTarget{chosen->Loader, typed};
  // "photo." gets "png", not ".png": the dot is already there.
  std::string name = typed;
  if (name.back() != '.') name += '.';
  // The first mask extension is appended: "notes.txt" with a "*.png" saver becomes
  // "notes.txt.png", and "photo." becomes "photo.png".
  name += chosen->Extensions.front();
  return ExportTarget{chosen->Loader, name};
}

ImageType TypeOfSaver(const Saver& saver) {
  for (const std::string& e : saver.Extensions)
    if (ImageType t = TypeOfExtension(e); t != ImageType::Other) return t;
  return ImageType::Other;
}

bool HasOptions(ImageType type) {
  return type == ImageType::Png || type == ImageType::Jpeg || type == ImageType::Tiff || type == ImageType::WebP;
}

std::string OptionText(ImageType type, const ExportOptions& o) {
  switch (type) {
    case ImageType::Jpeg:
      return "quality=" + std::to_string(o.JpegQuality) + "\nsubsampling=" + (o.JpegSubsample ? "420" : "444");
    case ImageType::WebP:
      return std::string("lossless=") + (o.WebpLossless ? "yes" : "no") + "\nquality=" + std::to_string(o.WebpQuality);
    case ImageType::Png: {
      // The array follows the order of PngCompression, so the cast indexes the matching name. The
      // TIFF array below follows TiffCompression the same way.
      const char* names[] = {"fast", "normal", "best"};
      return std::string("compression=") + names[static_cast<int>(o.Png)];
    }
    case ImageType::Tiff: {
      const char* names[] = {"none", "lzw", "deflate"};
      return std::string("compression=") + names[static_cast<int>(o.Tiff)];
    }
    case ImageType::Bmp:
    case ImageType::Other:
      break;
  }
  return std::string();
}

namespace {

std::optional<PngCompression> PngNamed(const std::string& name) {
  if (name == "fast") return PngCompression::Fast;
  if (name == "normal") return PngCompression::Normal;
  if (name == "best") return PngCompression::Best;
  return std::nullopt;
}

std::optional<TiffCompression> TiffNamed(const std::string& name) {
  if (name == "none") return TiffCompression::None;
  if (name == "lzw") return TiffCompression::Lzw;
  if (name == "deflate") return TiffCompression::Deflate;
  return std::nullopt;
}

}  // namespace

// Quality is checked first, so when both values are bad only the quality is reported. A
// compression passes if either PNG or TIFF takes the name, in any case.
bool CheckChoices(const OptionChoices& choices, std::string& error) {
  if (choices.Quality && (*choices.Quality < 1 || *choices.Quality > 100)) {
    error = "--quality " + std::to_string(*choices.Quality) + ": must be 1..100";
    return false;
  }
  if (choices.Compression) {
    const std::string name = Lower(*choices.Compression);
    if (!PngNamed(name) && !TiffNamed(name)) {
      error = "--compression " + *choices.Compression +
              ": must be fast, normal or best (PNG), or none, lzw or deflate (TIFF)";
      return false;
    }
  }
  return true;
}

bool ApplyChoices(ImageType type, const OptionChoices& choices, ExportOptions& options, std::string& error) {
  // Every failing path below returns before writing anything, so a rejected call leaves options as
  // it was.
  if (!CheckChoices(choices, error)) return false;
  const std::string compression = choices.Compression ? Lower(*choices.Compression) : std::string();
  switch (type) {
    case ImageType::Jpeg:
      if (choices.Quality) options.JpegQuality = *choices.Quality;
      return true;
    case ImageType::WebP:
      if (choices.Lossless && choices.Quality) {
        error = "--quality and --lossless: a lossless WebP file has no quality";
        return false;
      }
      // Quality alone turns lossless off: a lossless choice stored from an earlier export gives
      // way to lossy at the given quality.
      if (choices.Lossless) options.WebpLossless = true;
      if (choices.Quality) {
        options.WebpLossless = false;
        options.WebpQuality = *choices.Quality;
      }
      return true;
    case ImageType::Png:
      if (choices.Compression) {
        const auto level = PngNamed(compression);
        if (!level) {
          error = "--compression " + *choices.Compression + ": PNG takes fast, normal or best";
          return false;
        }
        options.Png = *level;
      }
      return true;
    case ImageType::Tiff:
      if (choices.Compression) {
        const auto scheme = TiffNamed(compression);
        if (!scheme) {
          error = "--compression " + *choices.Compression + ": TIFF takes none, lzw or deflate";
          return false;
        }
        options.Tiff = *scheme;
      }
      return true;
    case ImageType::Bmp:
    // Bmp and Other take no options, so quality and compression are ignored for them without
    // error.
    case ImageType::Other:
      return true;
  }
  return true;
}

}  // namespace mv::exporting
